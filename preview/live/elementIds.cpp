/*
 * Walks each instance's arguments side by side with their declared types and gives one id per
 * element to the arrays whose structs can carry ids. completedIds() starts the walk at each
 * declared argument, Completion descends through structs and arrays while extending the place, and
 * arrayIds() settles one array from what the given and previous maps hold at that place. The
 * result is built from nothing, so places the scene no longer has drop out.
 */
#include "preview/live/elementIds.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <variant>

namespace nqp::live {

namespace {

// Takes its own copy of the place, so the caller can reuse the unextended one for the next member
// or element.
ArrayPlace within(ArrayPlace place, std::string part) {
  place.push_back(std::move(part));
  return place;
}

// 64 random bits: an id once removed never comes back for another element,
// which a page's undo step would then find in its place.
std::string newElementId() {
  // One generator for each thread, so that drawing an id needs no lock.
  static thread_local std::mt19937_64 bits{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t drawn = bits();
  std::string id = "k";
  // Takes the lowest four bits first: a draw ending in hexadecimal 3f gives an id starting "kf3".
  // Sixteen digits use up all 64 bits.
  for (int digit = 0; digit < 16; ++digit, drawn >>= 4u) id += kDigits[drawn & 15u];
  return id;
}

std::vector<std::string> idsAt(const ElementIds& ids, const ArrayPlace& place) {
  const auto found = ids.find(place);
  return found == ids.end() ? std::vector<std::string>() : found->second;
}

// The array's ids: given, else kept from the element at the same index,
// else new; never two alike.
std::vector<std::string> arrayIds(std::size_t count, const std::vector<std::string>& given,
                                  const std::vector<std::string>& previous) {
  std::vector<std::string> ids(count);
  std::set<std::string> taken;
  for (std::size_t i = 0; i < count && i < given.size(); ++i) {
    if (!given[i].empty()) taken.insert(ids[i] = given[i]);
  }
  // Runs only after all given ids are in `taken`: with given {"", "a"} and previous {"a", "b"},
  // element 1 keeps "a", so element 0 may not inherit it and gets a new id.
  for (std::size_t i = 0; i < count && i < previous.size(); ++i) {
    if (ids[i].empty() && taken.count(previous[i]) == 0) taken.insert(ids[i] = previous[i]);
  }
  for (std::string& id : ids) {
    while (id.empty()) {
      std::string fresh = newElementId();
      if (taken.insert(fresh).second) id = std::move(fresh);
    }
  }
  return ids;
}

class Completion {
 public:
  Completion(const ElementIds& given, const ElementIds& previous)
      : given_(given), previous_(previous) {}

  void value(const decl::ArgumentValue& value, const decl::ParameterType& type,
             const ArrayPlace& place) {
    if (const auto* structure = std::get_if<decl::StructArgument>(&value.content)) {
      for (const decl::Argument& member : structure->members) {
        if (const decl::Parameter* declared = type.findMember(member.name)) {
          this->value(member.value, declared->type, within(place, member.name));
        }
      }
    } else if (const auto* array = std::get_if<decl::ArrayArgument>(&value.content)) {
      if (hasElementIds(type) && !array->elements.empty()) {
        ids_[place] =
            arrayIds(array->elements.size(), idsAt(given_, place), idsAt(previous_, place));
      }
      // Descends even when this array itself carries no ids, since its elements may hold arrays
      // that do; a nested place reads like {"inst", "keys", "2", "stops"}.
      for (std::size_t i = 0; i < array->elements.size(); ++i) {
        this->value(array->elements[i], *type.element, within(place, std::to_string(i)));
      }
    }
  }

  ElementIds done() { return std::move(ids_); }

 private:
  const ElementIds& given_;
  const ElementIds& previous_;
  ElementIds ids_;
};

}  // namespace

bool hasElementIds(const decl::ParameterType& arrayType) {
  return arrayType.kind == decl::Kind::Array && arrayType.element &&
         arrayType.element->kind == decl::Kind::Struct &&
         arrayType.element->findMember("id") == nullptr;
}

bool isElementId(std::string_view text) {
  return !text.empty() && text.size() <= kLongestElementId &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

ElementIds completedIds(const decl::Scene& scene, const ElementIds& given,
                        const ElementIds& previous) {
  Completion completion(given, previous);
  for (const decl::Instance& instance : scene.instances) {
    const decl::Declaration* declaration = scene.findDeclaration(instance.declaration);
    // An instance without a declaration has no types to walk by, so its arrays get no entry.
    if (declaration == nullptr) continue;
    for (const decl::Argument& argument : instance.arguments) {
      if (const decl::Parameter* parameter = declaration->findParameter(argument.name)) {
        completion.value(argument.value, parameter->type, {instance.name, argument.name});
      }
    }
  }
  return completion.done();
}

}  // namespace nqp::live
