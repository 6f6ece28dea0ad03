/*
 * Checks the attachments of a scene, the arguments that take another instance's result: the
 * attached shader must exist, return the kind its parameter has, and close no cycle or overlong
 * chain. A depth-first walk starts from each instance in turn, lists the attachments among the
 * arguments of an instance it enters, and follows them one at a time. Results are kept by instance
 * name across the walks, so an instance shared by several chains is entered once. The first fault
 * ends the check and is returned as an Error.
 */
#include <map>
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

// Walks type and value side by side, since the kind comes from the declaration and the attachment
// from the argument. A struct member without a declaration is passed over here; building the
// parameter block reports it.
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
  explicit AttachmentChecker(const Scene& scene) : scene_(scene) {}

  void check() {
    for (const Instance& instance : scene_.instances) visit(instance);
  }

 private:
  enum class Mark { InProgress, Done };

  // With a taking b's result and b taking c's, c has height 0, b has 1 and a has 2, and the
  // deepest of a is b.
  struct Visited {
    Mark mark = Mark::InProgress;
    // Once done: the attachments on the longest chain below the instance,
    // and the first instance along it (null when nothing is attached).
    std::size_t height = 0;
    const Instance* deepest = nullptr;
  };

  const Declaration& declarationOf(const Instance& instance) const {
    const Declaration* declaration = scene_.findDeclaration(instance.declaration);
    if (declaration == nullptr) {
      throw Error(instance.where, "unknown shader declaration " + inQuotes(instance.declaration));
    }
    return *declaration;
  }

  // The instance `steps` attachments below `start` along its longest chain.
  const Instance& instanceBelow(const Instance& start, std::size_t steps) const {
    // Each step follows the deepest pointer of a finished instance, so steps must not exceed the
    // height of start, where that pointer becomes null.
    const Instance* instance = &start;
    for (; steps > 0; --steps) instance = visited_.find(instance->name)->second.deepest;
    return *instance;
  }

  // Called when exceeding lies exactly one attachment past the limit below top, which is why the
  // message can give the count as a constant.
  [[noreturn]] static void tooDeep(const Instance& top, const Instance& exceeding) {
    throw Error(exceeding.where,
                "attachment chain deeper than " + std::to_string(kDeepestAttachment) + ": " +
                    inQuotes(exceeding.name) + " is reached from " + inQuotes(top.name) +
                    " through " + std::to_string(kDeepestAttachment + 1) + " attachments");
  }

  // Depth first through the attachments, on a stack of its own so that a long
  // chain of instances cannot exhaust the thread's: meeting an instance still
  // in progress closes a cycle, which would make the renderer evaluate the
  // instances forever. The path's root is depth 0; no instance may lie deeper
  // than kDeepestAttachment below it, also where the chain continues through
  // instances already done.
  void visit(const Instance& root) {
    // An instance reached from an earlier root is done by now: a walk either finishes or throws,
    // so no mark stays in progress between roots.
    if (visited_.count(root.name) != 0) return;
    struct Visit {
      const Instance* instance;
      std::vector<AttachmentUse> uses;
      std::size_t next;
      std::size_t height;  // so far
      const Instance* deepest;
    };
    std::vector<Visit> path;
    const auto enter = [&](const Instance& instance) {
      visited_[instance.name] = Visited{};
      path.push_back({&instance, attachmentsOf(instance, declarationOf(instance)), 0, 0, nullptr});
    };
    // On a tie the chain found first is kept. Height and deepest change together, so that
    // instanceBelow follows the very chain that the height counts.
    const auto lengthen = [](Visit& visit, const Instance& attached, std::size_t attachedHeight) {
      if (attachedHeight + 1 <= visit.height) return;
      visit.height = attachedHeight + 1;
      visit.deepest = &attached;
    };
    enter(root);
    while (!path.empty()) {
      Visit& current = path.back();
      if (current.next == current.uses.size()) {
        visited_[current.instance->name] = {Mark::Done, current.height, current.deepest};
        // Both are taken before pop_back destroys the entry current refers to; the instance itself
        // belongs to the scene and stays.
        const Instance& finished = *current.instance;
        const std::size_t height = current.height;
        path.pop_back();
        if (!path.empty()) lengthen(path.back(), finished, height);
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
      // Compared before the lookup among the visited, since a target already done for one
      // parameter may still return the wrong kind for this one.
      const Kind returned = declarationOf(*target).returnKind;
      if (returned != use.kind) {
        throw Error(attachment.where, "wrong type: " + inQuotes(attachment.instance) + " returns " +
                                          std::string(kindName(returned)) + ", but " +
                                          inQuotes(use.path) + " of " + inQuotes(instance.name) +
                                          " is " + std::string(kindName(use.kind)));
      }
      // The target lies path.size() below the root, and its chain further.
      const std::size_t targetDepth = path.size();
      const auto found = visited_.find(target->name);
      if (found == visited_.end()) {
        if (targetDepth > kDeepestAttachment) tooDeep(*path.front().instance, *target);
        // This push may move the path's entries in memory, so current must not be used again in
        // this round.
        enter(*target);
      } else if (found->second.mark == Mark::InProgress) {
        throw Error(attachment.where, "attachment cycle: " + inQuotes(target->name) +
                                          " depends on its own result through " +
                                          inQuotes(instance.name + "." + use.path));
      } else {
        // Were the limit 64, a target at depth 60 with height 10 would reach depth 70, and the
        // instance reported would lie 65 - 60 = 5 steps below the target, the first one past the
        // limit. The subtraction cannot wrap, as targetDepth is at most the limit plus one.
        if (targetDepth + found->second.height > kDeepestAttachment) {
          tooDeep(*path.front().instance,
                  instanceBelow(*target, kDeepestAttachment + 1 - targetDepth));
        }
        lengthen(current, *target, found->second.height);
      }
    }
  }

  const Scene& scene_;
  std::map<std::string, Visited, std::less<>> visited_;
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
