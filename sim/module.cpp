/*
 * Opens a shared object with dlopen, falling back to a uniquely named temporary copy when the
 * loader already holds that file, because opening the same file again would share its globals. The
 * constructor settles the path, loads it and notes the load address. Symbol then looks names up
 * through that handle, and the destructor closes the handle before it removes a copy.
 */
#include "sim/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <system_error>

namespace sim {
namespace {

std::string LastDlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

bool AlreadyLoaded(const std::filesystem::path& file) {
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return false;
  // RTLD_NOLOAD loads nothing but takes a reference when it finds the object, so that reference
  // must be given back.
  dlclose(h);
  return true;
}

std::filesystem::path PrivateCopy(const std::filesystem::path& file) {
  static unsigned counter = 0;
  const auto copy = std::filesystem::temp_directory_path() /
                    ("sim-module-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++counter) + "-" + file.filename().string());
  std::error_code ec;
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw ModuleError(file.string() + ": cannot make a private copy: " + ec.message());
  return copy;
}

}  // namespace

DriverModule::DriverModule(const std::filesystem::path& file) : file_(file), loaded_(file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_, ec))
    throw ModuleError(file_.string() + ": driver module not found");
  if (AlreadyLoaded(file_)) loaded_ = PrivateCopy(file_);
  handle_ = dlopen(loaded_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const std::string why = LastDlError();
    // The destructor does not run when the constructor throws, so the copy is removed here.
    if (is_copy()) std::filesystem::remove(loaded_, ec);
    throw ModuleError(file_.string() + ": cannot load driver module: " + why);
  }
  struct link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map)
    base_ = reinterpret_cast<void*>(map->l_addr);
}

DriverModule::~DriverModule() {
  if (handle_) dlclose(handle_);
  if (is_copy()) {
    std::error_code ec;
    std::filesystem::remove(loaded_, ec);
  }
}

void* DriverModule::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace sim
