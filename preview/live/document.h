// What the live page edits: the scene's instances, the one the ball wears,
// and the stage, with their JSON form.
//
//   Document            scene (declarations and instances), material, stage,
//                       and the ids of the elements of arrays of structs
//   StageChoices        what the command line made available (mesh, EXR)
//   documentJson()      {"scene": {...}, "stage": {...}}
//   applyDocumentJson() a PUT body applied to a copy of the document
//   sceneJson()         {"material", "instances"} of a scene, with ids when given
//   declarationsJson()  the declared shaders and their parameters
//
// A document read from JSON is checked as the scene reader checks a file:
// instance positions name the JSON path of the value instead of a file, so
// that a decl::Error found later (attachments, binding) still names the field.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "decl/model.h"
#include "preview/base/limits.h"
#include "preview/live/elementIds.h"
#include "preview/renderer/stageDescription.h"

namespace nqp::live {

// JSON objects keep their members in order, so that an instance's arguments
// come back, and are written, in the order they were given.
using Json = nlohmann::ordered_json;

// The page edits the stage's object by kind (the OBJ file, if any, is the
// command line's), the environment by kind and color (the image, if any, is
// the command line's), ground, second sphere, image size, samples per pixel
// and depth; the rest of the description stays as the command line set it.
struct Document {
  decl::Scene scene;  // the declarations it may use, and its instances in order
  std::string material;
  StageDescription stage;
  // The id of each element of an array of structs: "id" beside its members
  // in the JSON, never in the scene's text.
  ElementIds ids;
};

struct StageChoices {
  bool mesh = false;  // --object named an OBJ file
  bool exr = false;   // --env named an image
};

Json documentJson(const Document& document);
Json sceneJson(const decl::Scene& scene, const std::string& material,
               const ElementIds* ids = nullptr);
Json stageJson(const StageDescription& stage);
Json declarationsJson(const decl::Scene& scene);

// Applies the body's "scene" and "stage", each optional and each field of
// them optional but "instances", which replaces the whole list, the ids of
// its arrays' elements completed as completedIds() does; throws
// RequestError naming the field at any fault, and decl::Error (its position's
// file the field) at a fault in the attachments. The material must be an
// instance of `materialShader`.
void applyDocumentJson(const Json& body, const StageChoices& choices,
                       const std::string& materialShader, Document& document);

// The float that a JSON number stands for, as the page writes it: the
// shortest decimal that reads back as the float.
double jsonNumber(float value);

}  // namespace nqp::live
