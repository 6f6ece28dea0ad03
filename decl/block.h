// The bytes a shader receives: a parameter block filled from an instance.
//
// Layout of the storage, from data():
//   [0, blockSize)     the block, laid out by layoutOf(declaration); unset
//                      parameters hold the declaration's default, or zero
//   [blockSize, size)  the arrays' elements, each array's placed so that
//                      its index is a whole number of elements
//   [ghostOffset, ghostOffset + size)
//                      only when something is attached: the ghost area, a
//                      non-zero 32-bit tag at (address + ghostOffset) of every
//                      attached parameter or member, zero elsewhere
//
//   AttachedParameter  offset in the block, kind, attached instance, and a
//                      path such as "ramp[1].color" for messages
//   ParameterBlock     data(), size(), ghostOffset(), attachments(),
//                      findAttachment(offset)
//   buildParameterBlock(declaration, instance)
//                      the block for an instance already checked against its
//                      declaration (as parseText does)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decl/error.h"
#include "decl/layout.h"
#include "decl/model.h"

namespace decl {

struct AttachedParameter {
  std::size_t offset = 0;  // from data()
  Kind kind = Kind::Scalar;
  std::string instance;  // the attached shader instance
  std::string path;      // "roughness", "ramp[1].color"
};

class ParameterBlock {
 public:
  // Aligned for any member (8 bytes).
  const void* data() const { return storage_.data(); }
  void* data() { return storage_.data(); }
  // The block and its arrays' elements, without the ghost area.
  std::size_t size() const { return size_; }
  std::size_t blockSize() const { return blockSize_; }
  // The current shader record's ghost offset: 0 when nothing is attached.
  std::int32_t ghostOffset() const { return ghostOffset_; }
  // In increasing offset; the tag of attachments()[i] is i + 1.
  const std::vector<AttachedParameter>& attachments() const { return attachments_; }
  // The attachment at `offset` from data(), or null.
  const AttachedParameter* findAttachment(std::size_t offset) const;

 private:
  friend class ParameterBlockBuilder;
  std::vector<std::uint64_t> storage_;
  std::size_t size_ = 0;
  std::size_t blockSize_ = 0;
  std::int32_t ghostOffset_ = 0;
  std::vector<AttachedParameter> attachments_;
};

// Fails only when the block would outgrow what a 32-bit ghost offset or
// index can address.
Result<ParameterBlock> buildParameterBlock(const Declaration& declaration,
                                           const Instance& instance);

}  // namespace decl
