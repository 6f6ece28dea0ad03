/*
 * Turns the arguments of one instance into the bytes a shader reads as its parameters. The arrays
 * are first placed behind the fixed part of the block and zeroed storage is allocated; defaults
 * and then arguments are written into it, and attachments are noted on the way. If there are
 * attachments, a ghost area as large as the block follows, with a tag at the offset of each
 * attached value. This order is needed: writing uses the storage and the array places, and tagging
 * uses the complete list of attachments.
 */
#include "decl/block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "decl/inQuotes.h"

namespace decl {

// The largest block and ghost area together that a 32-bit ghost offset can
// address.
constexpr std::size_t kLargestBlock = std::numeric_limits<std::int32_t>::max() / 2;
constexpr std::size_t kStorageUnit = sizeof(std::uint64_t);

namespace {

// Where an array's elements go: from the first offset at or after `free`
// that is a whole number of elements past the array's room for one.
struct ArrayPlacement {
  std::size_t first = 0;  // offset of element 0
  std::size_t index = 0;  // its index, counted from the room
  std::size_t count = 0;
};

// Rounds the distance from the room up to whole elements, so that element 0 can be reached by
// indexing from the room. With elementsOffset 8, elementSize 20 and free 32, index is (24 + 19) /
// 20 = 2 and first is 48. free must not lie before elementsOffset, or the unsigned difference
// would wrap.
ArrayPlacement placeArray(const MemberLayout& member, std::size_t count, std::size_t free) {
  const std::size_t elementSize = member.type.element->size;
  ArrayPlacement placement;
  placement.index = (free - member.elementsOffset + elementSize - 1) / elementSize;
  placement.first = member.elementsOffset + elementSize * placement.index;
  placement.count = count;
  return placement;
}

}  // namespace

class ParameterBlockBuilder {
 public:
  ParameterBlockBuilder(const Declaration& declaration, const Instance& instance)
      : declaration_(declaration), instance_(instance), layout_(layoutOf(declaration)) {}

  Result<ParameterBlock> build() {
    try {
      placeArrays();
      fill();
      addGhostArea();
    } catch (const Error& error) {
      return error;
    }
    return std::move(block_);
  }

 private:
  // Null means that the argument was not given, which both callers treat as an array of no
  // elements. A value of another form, such as an attachment to the whole array, is a mismatch.
  const ArrayArgument* elementsOf(const Parameter& parameter) const {
    const Argument* argument = instance_.findArgument(parameter.name);
    if (argument == nullptr) return nullptr;
    const auto* elements = std::get_if<ArrayArgument>(&argument->value.content);
    if (elements == nullptr) mismatch(argument->value.where, parameter.name);
    return elements;
  }

  [[noreturn]] void mismatch(const Position& where, const std::string& path) const {
    throw Error(where, inQuotes(path) + " of instance " + inQuotes(instance_.name) +
                           " does not match the declaration of " + inQuotes(declaration_.name));
  }

  // Arrays follow one another in declaration order. Three elements of 20 bytes placed at 48 end at
  // 108, where the search for the next place begins; if none follows, size_ is 112.
  void placeArrays() {
    std::size_t free = layout_.size;
    for (std::size_t i = 0; i < declaration_.parameters.size(); ++i) {
      const Parameter& parameter = declaration_.parameters[i];
      if (parameter.type.kind != Kind::Array) continue;
      const ArrayArgument* elements = elementsOf(parameter);
      const MemberLayout& member = layout_.members[i];
      const ArrayPlacement placement =
          placeArray(member, elements != nullptr ? elements->elements.size() : 0, free);
      free = placement.first + member.type.element->size * placement.count;
      // Tested before storage is allocated. The largest free that passes, 1073741823, rounds up to
      // 1073741824, so the last byte of the ghost area is at 2147483647, which a 32-bit offset
      // still reaches.
      if (free > kLargestBlock) {
        throw Error(instance_.where, "the parameter block of instance " + inQuotes(instance_.name) +
                                         " is too large");
      }
      arrays_[parameter.name] = placement;
    }
    block_.blockSize_ = layout_.size;
    block_.size_ = roundedUp(free, kStorageUnit);
    block_.storage_.assign(block_.size_ / kStorageUnit, 0);
  }

  void fill() {
    // The loop below goes by the declaration, so without this pass an argument that the
    // declaration lacks would be dropped silently.
    for (const Argument& argument : instance_.arguments) {
      if (declaration_.findParameter(argument.name) == nullptr)
        mismatch(argument.where, argument.name);
    }
    for (std::size_t i = 0; i < declaration_.parameters.size(); ++i) {
      const Parameter& parameter = declaration_.parameters[i];
      const MemberLayout& member = layout_.members[i];
      if (parameter.type.kind == Kind::Array) {
        fillArray(parameter, member);
        continue;
      }
      // Defaults go first, so that a struct argument naming some of the members leaves the others
      // at their defaults. With neither default nor argument, the zeroes of the storage remain.
      writeDefaults(parameter.type, member.type, member.offset, parameter.defaultValue);
      if (const Argument* argument = instance_.findArgument(parameter.name)) {
        write(parameter.type, member.type, member.offset, argument->value, parameter.name);
      }
    }
  }

  void fillArray(const Parameter& parameter, const MemberLayout& member) {
    const ArrayPlacement& placement = arrays_.at(parameter.name);
    writeInteger(member.indexOffset, static_cast<std::int32_t>(placement.index));
    writeInteger(member.countOffset, static_cast<std::int32_t>(placement.count));
    const ArrayArgument* elements = elementsOf(parameter);
    if (elements == nullptr) return;
    const TypeLayout& elementLayout = *member.type.element;
    for (std::size_t k = 0; k < placement.count; ++k) {
      const std::size_t offset = placement.first + elementLayout.size * k;
      writeDefaults(*parameter.type.element, elementLayout, offset, std::nullopt);
      write(*parameter.type.element, elementLayout, offset, elements->elements[k],
            parameter.name + "[" + std::to_string(k) + "]");
    }
  }

  void writeDefaults(const ParameterType& type, const TypeLayout& layout, std::size_t offset,
                     const std::optional<Value>& defaultValue) {
    if (defaultValue) writeValue(offset, *defaultValue);
    for (std::size_t j = 0; j < type.members.size(); ++j) {
      writeDefaults(type.members[j].type, layout.members[j].type, offset + layout.members[j].offset,
                    type.members[j].defaultValue);
    }
  }

  void write(const ParameterType& type, const TypeLayout& layout, std::size_t offset,
             const ArgumentValue& value, const std::string& path) {
    if (const auto* attachment = std::get_if<Attachment>(&value.content)) {
      if (!isSingleValue(type.kind)) mismatch(value.where, path);
      // Nothing is written at the offset, so a default or zero stays there. The attached instance
      // is not looked up here: its existence and return kind are for checkAttachments.
      block_.attachments_.push_back({offset, type.kind, attachment->instance, path});
    } else if (const auto* single = std::get_if<Value>(&value.content)) {
      if (kindOf(*single) != type.kind) mismatch(value.where, path);
      writeValue(offset, *single);
    } else if (const auto* structure = std::get_if<StructArgument>(&value.content)) {
      if (type.kind != Kind::Struct) mismatch(value.where, path);
      for (const Argument& given : structure->members) {
        const Parameter* member = type.findMember(given.name);
        if (member == nullptr) mismatch(given.where, path + "." + given.name);
        // findMember points into type.members, so the distance from its start is the index, which
        // also selects the member's layout; both lists must keep the same order.
        const auto j = static_cast<std::size_t>(member - type.members.data());
        write(member->type, layout.members[j].type, offset + layout.members[j].offset, given.value,
              path + "." + given.name);
      }
    } else {
      mismatch(value.where, path);  // arrays lie only at the top of the block
    }
  }

  void writeBytes(std::size_t offset, const void* bytes, std::size_t size) {
    std::memcpy(reinterpret_cast<char*>(block_.storage_.data()) + offset, bytes, size);
  }

  void writeInteger(std::size_t offset, std::int32_t value) {
    writeBytes(offset, &value, sizeof value);
  }

  void writeValue(std::size_t offset, const Value& value) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // A bool takes a 32-bit integer in the block, so its own bytes would not fill the place.
          // Other values are copied as they lie in memory.
          if constexpr (std::is_same_v<T, bool>) {
            writeInteger(offset, v ? 1 : 0);
          } else {
            writeBytes(offset, &v, sizeof v);
          }
        },
        value);
  }

  // The tag of the i-th attachment (by offset) is i + 1: never zero, and it
  // names the attachment to whoever reads the ghost area.
  void addGhostArea() {
    auto& attachments = block_.attachments_;
    if (attachments.empty()) return;
    // findAttachment's binary search relies on this order as well as the tags.
    std::sort(
        attachments.begin(), attachments.end(),
        [](const AttachedParameter& a, const AttachedParameter& b) { return a.offset < b.offset; });
    block_.ghostOffset_ = static_cast<std::int32_t>(block_.size_);
    // Doubling keeps the block already written and adds zeroes, so a zero there means not
    // attached. With size_ 112, the value at offset 52 has its tag at 164; size_ itself stays 112.
    block_.storage_.resize(2 * block_.size_ / kStorageUnit, 0);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      writeInteger(block_.size_ + attachments[i].offset, static_cast<std::int32_t>(i + 1));
    }
  }

  const Declaration& declaration_;
  const Instance& instance_;
  const TypeLayout layout_;
  std::map<std::string, ArrayPlacement> arrays_;
  ParameterBlock block_;
};

// The search gives the first attachment at or after the offset, so an exact match is still tested:
// an offset inside an attached value, past its start, gives null.
const AttachedParameter* ParameterBlock::findAttachment(std::size_t offset) const {
  const auto found = std::lower_bound(
      attachments_.begin(), attachments_.end(), offset,
      [](const AttachedParameter& attachment, std::size_t at) { return attachment.offset < at; });
  return found != attachments_.end() && found->offset == offset ? &*found : nullptr;
}

Result<ParameterBlock> buildParameterBlock(const Declaration& declaration,
                                           const Instance& instance) {
  return ParameterBlockBuilder(declaration, instance).build();
}

}  // namespace decl
