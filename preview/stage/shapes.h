// The meshes made for the stage: the torus, the ground's square, and a mesh
// read from a file set onto the stage.
#pragma once

#include "preview/base/vec3.h"
#include "preview/io/mesh.h"

namespace nqp {

// A ring around the z axis through center, facing the default camera.
Mesh torusMesh(Vec3 center, float majorRadius, float minorRadius, int rings, int sides);

// The square of the given half size in the plane y = height, facing up.
Mesh groundMesh(float height, float halfSize);

// Scales the mesh uniformly so that the largest side of its bounding box is
// size, and moves it to stand on y = 0, centred over the origin.
void fitOntoStage(Mesh& mesh, float size);

}  // namespace nqp
