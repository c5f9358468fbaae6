#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace CorvantiPellora::Platform {

// Asks the desktop to open a file with the user's program for its type.
class IFileOpener {
 public:
  virtual ~IFileOpener() = default;
  // False when the request could not be handed on. Returns without waiting for the
  // program that opens the file.
  virtual bool Open(const std::filesystem::path& file) = 0;
};

// Starts `xdg-open <absolute path>` by argument vector, without a shell, so no
// character of the name is interpreted, and a name cannot be taken for an option.
// The child is reaped by a detached thread.
class XdgFileOpener : public IFileOpener {
 public:
  // program is looked up in PATH unless it holds a slash.
  explicit XdgFileOpener(std::string program = "xdg-open");

  bool Open(const std::filesystem::path& file) override;

 private:
  std::string program_;
};

// One shared XdgFileOpener.
std::shared_ptr<IFileOpener> DefaultFileOpener();

}  // namespace CorvantiPellora::Platform
