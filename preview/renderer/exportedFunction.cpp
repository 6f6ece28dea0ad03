#include "preview/renderer/exportedFunction.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace nqp {

namespace {

// Whether the loaded symbol at `address` is code.
bool isFunction(const void* address) {
  Dl_info info;
  void* entry = nullptr;  // the symbol table entry of the symbol at the address
  if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return false;
  const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

}  // namespace

void* exportedFunction(void* handle, const std::string& name, std::string* why) {
  dlerror();
  void* address = dlsym(handle, name.c_str());
  if (address == nullptr) {
    *why = "the shader library does not export " + name;
    return nullptr;
  }
  if (!isFunction(address)) {
    *why = name + " is not a function";
    return nullptr;
  }
  return address;
}

}  // namespace nqp
