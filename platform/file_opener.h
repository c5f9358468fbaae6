#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace CorvantiPellora::Platform {

// Asks the desktop to open a file with the user's program for its type.
class IFileOpener {
 public:
  // Why a file did not open, in words for the user.
  using FailureReport = std::function<void(const std::string& reason)>;

  virtual ~IFileOpener() = default;
  // False when the request could not be handed on. Returns without waiting for the
  // program that opens the file.
  virtual bool Open(const std::filesystem::path& file) = 0;
  // As Open; failed, when given, hears once why the file did not open: during the call
  // when the request cannot be handed on, or later, on another thread, when the
  // desktop's program fails. This default knows only the first.
  virtual void OpenOrReport(const std::filesystem::path& file, FailureReport failed) {
    if (!Open(file) && failed) failed("it could not be handed to the desktop");
  }
};

// Starts `xdg-open <absolute path>` by argument vector, without a shell, so no
// character of the name is interpreted, and a name cannot be taken for an option.
// The child is reaped by a detached thread, which also reports its failure (a status
// other than 0, or a signal) to OpenOrReport's failed.
class XdgFileOpener : public IFileOpener {
 public:
  // program is looked up in PATH unless it holds a slash.
  explicit XdgFileOpener(std::string program = "xdg-open");

  bool Open(const std::filesystem::path& file) override;
  void OpenOrReport(const std::filesystem::path& file, FailureReport failed) override;

  // The words for xdg-open's exit status (1 to 4 as its manual gives them).
  static std::string DescribeExit(const std::string& program, int status);

 private:
  // Starts the program; why it cannot be started, or nothing.
  std::string Start(const std::filesystem::path& file, FailureReport failed);

  std::string program_;
};

// One shared XdgFileOpener.
std::shared_ptr<IFileOpener> DefaultFileOpener();

}  // namespace CorvantiPellora::Platform
