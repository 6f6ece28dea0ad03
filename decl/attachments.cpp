#include <string>
#include <vector>

#include "decl/inQuotes.h"
#include "decl/reader.h"

namespace decl {
namespace {

struct AttachmentUse {
  const Attachment* attachment;
  Kind kind;         // of the attached parameter or member
  std::string path;  // "roughness", "ramp[1].color"
};

void collectAttachments(const ParameterType& type, const ArgumentValue& value,
                        const std::string& path, std::vector<AttachmentUse>& uses) {
  if (const auto* attachment = std::get_if<Attachment>(&value.content)) {
    uses.push_back({attachment, type.kind, path});
  } else if (const auto* structure = std::get_if<StructArgument>(&value.content)) {
    for (const Argument& member : structure->members) {
      if (const Parameter* declared = type.findMember(member.name)) {
        collectAttachments(declared->type, member.value, path + "." + member.name, uses);
      }
    }
  } else if (const auto* array = std::get_if<ArrayArgument>(&value.content)) {
    for (std::size_t k = 0; k < array->elements.size(); ++k) {
      collectAttachments(*type.element, array->elements[k], path + "[" + std::to_string(k) + "]",
                         uses);
    }
  }
}

std::vector<AttachmentUse> attachmentsOf(const Instance& instance, const Declaration& declaration) {
  std::vector<AttachmentUse> uses;
  for (const Argument& argument : instance.arguments) {
    if (const Parameter* parameter = declaration.findParameter(argument.name)) {
      collectAttachments(parameter->type, argument.value, argument.name, uses);
    }
  }
  return uses;
}

class AttachmentChecker {
 public:
  explicit AttachmentChecker(const Scene& scene)
      : scene_(scene), marks_(scene.instances.size(), Mark::Unvisited) {}

  void check() {
    for (const Instance& instance : scene_.instances) visit(instance);
  }

 private:
  enum class Mark { Unvisited, InProgress, Done };

  Mark& markOf(const Instance& instance) {
    return marks_[static_cast<std::size_t>(&instance - scene_.instances.data())];
  }

  const Declaration& declarationOf(const Instance& instance) const {
    const Declaration* declaration = scene_.findDeclaration(instance.declaration);
    if (declaration == nullptr) {
      throw Error(instance.where, "unknown shader declaration " + inQuotes(instance.declaration));
    }
    return *declaration;
  }

  // Depth first through the attachments, on a stack of its own so that a long
  // chain of instances cannot exhaust the thread's: meeting an instance still
  // in progress closes a cycle, which would make the renderer evaluate the
  // instances forever.
  void visit(const Instance& root) {
    if (markOf(root) != Mark::Unvisited) return;
    struct Visit {
      const Instance* instance;
      std::vector<AttachmentUse> uses;
      std::size_t next;
    };
    std::vector<Visit> path;
    const auto enter = [&](const Instance& instance) {
      markOf(instance) = Mark::InProgress;
      path.push_back({&instance, attachmentsOf(instance, declarationOf(instance)), 0});
    };
    enter(root);
    while (!path.empty()) {
      Visit& current = path.back();
      if (current.next == current.uses.size()) {
        markOf(*current.instance) = Mark::Done;
        path.pop_back();
        continue;
      }
      const AttachmentUse& use = current.uses[current.next++];
      const Instance& instance = *current.instance;
      const Attachment& attachment = *use.attachment;
      const Instance* target = scene_.findInstance(attachment.instance);
      if (target == nullptr) {
        throw Error(attachment.where, "attachment to unknown shader " +
                                          inQuotes(attachment.instance) + " for " +
                                          inQuotes(use.path) + " of " + inQuotes(instance.name));
      }
      const Kind returned = declarationOf(*target).returnKind;
      if (returned != use.kind) {
        throw Error(attachment.where, "wrong type: " + inQuotes(attachment.instance) + " returns " +
                                          std::string(kindName(returned)) + ", but " +
                                          inQuotes(use.path) + " of " + inQuotes(instance.name) +
                                          " is " + std::string(kindName(use.kind)));
      }
      const Mark mark = markOf(*target);
      if (mark == Mark::Unvisited) {
        enter(*target);
      } else if (mark == Mark::InProgress) {
        throw Error(attachment.where, "attachment cycle: " + inQuotes(target->name) +
                                          " depends on its own result through " +
                                          inQuotes(instance.name + "." + use.path));
      }
    }
  }

  const Scene& scene_;
  std::vector<Mark> marks_;  // by position in scene_.instances
};

}  // namespace

std::optional<Error> checkAttachments(const Scene& scene) {
  try {
    AttachmentChecker(scene).check();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace decl
