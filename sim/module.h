// Loads a driver module (a shared object exporting SetupDriverEntry and
// HostCpuAttach) so that every load starts with fresh module state, as
// loading a new image does: when the file is still loaded (by another live
// boot, or because the system kept it after dlclose), a private copy of the
// file is loaded instead.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DriverModule {
 public:
  // Throws ModuleError naming the file and the loader's message.
  explicit DriverModule(const std::filesystem::path& file);
  ~DriverModule();  // unloads; removes a private copy
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  void* Symbol(const char* name) const;  // null when absent
  void* Base() const { return base_; }
  const std::filesystem::path& file() const { return file_; }
  // The file actually loaded: file() or a private copy of it.
  const std::filesystem::path& loaded_file() const { return loaded_; }
  bool is_copy() const { return loaded_ != file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path loaded_;
  void* handle_ = nullptr;
  void* base_ = nullptr;
};

}  // namespace sim
