/*
 * Encrypts short user secrets with libsodium secretbox under a 32-byte key kept in a per-user
 * file. Protect loads the key or creates it (folders, then a temporary file linked into place),
 * seals the UTF-8 text behind a random nonce, and returns the marker followed by Base64. Unprotect
 * only reads an existing key and returns its input unchanged at any step that fails. Keys and
 * plain texts are held in local buffers that Wiper zeroes on every exit, including exceptions.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "common/win32_exception.h"
#include "platform/internal/owned_descriptor.h"
#include "platform/known_folders.h"

namespace CorvantiPellora::Platform {
namespace {

using internal::OwnedDescriptor;

// Protected text starts with this marker; HasProtectedForm and Unprotect test for it before any
// decoding.
constexpr std::wstring_view kMarker = L"cpprot1:";
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

using Key = std::array<unsigned char, kKeySize>;

// Wipes a key or a plain text when it goes out of scope.
template <typename Buffer>
class Wiper {
 public:
  explicit Wiper(Buffer& buffer) : buffer_(buffer) {}
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;
  // Works for both Key and std::string because it needs only data() and size(); it zeroes the size
  // at the time of destruction.
  ~Wiper() { sodium_memzero(buffer_.data(), buffer_.size()); }

 private:
  Buffer& buffer_;
};

void InitSodium() {
  if (sodium_init() < 0) {
    throw CPCommon::Win32Exception(ENOSYS, "the cryptography library cannot start");
  }
}

// Loops because write may take fewer bytes than asked, and retries when a signal interrupts it.
bool WriteAll(int descriptor, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// 0 on success, else an errno value. A key file that is a link, not a regular
// file, not the user's own or of the wrong size is refused (EPERM).
int ReadKey(const std::filesystem::path& path, Key& key) {
  // With O_NOFOLLOW, a key path that is a symbolic link makes open fail, and that errno is
  // returned.
  const OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return errno;
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_size != static_cast<off_t>(kKeySize)) {
    return EPERM;
  }
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t count = ::read(file.get(), key.data() + got, key.size() - got);
    if (count < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before 32 bytes arrived, even though fstat reported the
    // right size.
    if (count <= 0) return EIO;
    got += static_cast<std::size_t>(count);
  }
  return 0;
}

void MakePrivateFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  // Creates each prefix of the path in turn. Existing folders, including "/" of an absolute path,
  // give EEXIST and are kept with whatever mode they already have.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));
    }
  }
}

// The key is written under a temporary name and linked into place, so a reader
// never sees half a key and two processes that create it at once agree on one.
void CreateKey(const std::filesystem::path& path) {
  MakePrivateFolders(path.parent_path());
  std::string pattern = (path.parent_path() / ".data_protection-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp replaces the six X characters in place, which is why the name sits in a writable
  // buffer.
  const OwnedDescriptor file(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (file.get() < 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(errno));

  Key key{};
  const Wiper wipeKey(key);
  randombytes_buf(key.data(), key.size());
  int error = 0;
  // fsync runs before link, so the key is on disk before any reader can find it under its real
  // name.
  if (!WriteAll(file.get(), key.data(), key.size()) || ::fsync(file.get()) != 0) {
    error = errno;
  } else if (::link(name.data(), path.c_str()) != 0 && errno != EEXIST) {
    error = errno;
  }
  ::unlink(name.data());
  if (error != 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(error));
}

void LoadOrCreateKey(const std::filesystem::path& path, Key& key) {
  int error = ReadKey(path, key);
  if (error == ENOENT) {
    CreateKey(path);
    // The key is read back after creation, so both processes that raced use the key that is
    // actually in the file.
    error = ReadKey(path, key);
  }
  if (error == EPERM) {
    throw CPCommon::Win32Exception(EPERM, "the protection key file is not usable: " + path.string());
  }
  if (error != 0) throw CPCommon::Win32Exception(static_cast<std::uint32_t>(error));
}

std::filesystem::path DataHomeFolder() {
  const char* value = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is ignored, as the XDG rules require.
  if (value != nullptr && value[0] == '/') return value;
  return HomeFolder() / ".local" / "share";
}

}  // namespace

std::filesystem::path DataProtection::DefaultKeyFile() {
  return DataHomeFolder() / "Corvanti" / "CorvantiPellora" / "data_protection.key";
}

DataProtection::DataProtection(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

bool DataProtection::HasProtectedForm(std::wstring_view storedText) {
  // substr clamps to the text's length, so text shorter than the marker compares unequal instead
  // of throwing.
  return storedText.substr(0, kMarker.size()) == kMarker;
}

std::wstring DataProtection::Protect(std::wstring_view plainText) const {
  InitSodium();
  Key key{};
  const Wiper wipeKey(key);
  LoadOrCreateKey(keyFile_, key);

  std::string plain = CPCommon::WideToUtf8(plainText);
  const Wiper wipePlain(plain);
  // Layout is nonce, then MAC and ciphertext. For 5 bytes of UTF-8 that is 24 + 16 + 5 = 45 bytes.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());

  const int variant = sodium_base64_VARIANT_ORIGINAL;
  // ENCODED_LEN counts the terminating zero; for 45 bytes it is 61, and after the resize the
  // Base64 text is 60 characters.
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
  text.resize(text.find('\0'));
  // Base64 is plain ASCII, so widening each char to wchar_t keeps it unchanged.
  return std::wstring(kMarker) + std::wstring(text.begin(), text.end());
}

std::wstring DataProtection::Unprotect(std::wstring_view storedText) const {
  if (!HasProtectedForm(storedText)) return std::wstring(storedText);
  const std::wstring_view encoded = storedText.substr(kMarker.size());
  std::string narrow;
  narrow.reserve(encoded.size());
  for (const wchar_t c : encoded) {
    // Any character outside printable ASCII, including whitespace, cannot be Base64, so the text
    // is treated as not protected.
    if (c < 0x21 || c > 0x7E) return std::wstring(storedText);
    narrow.push_back(static_cast<char>(c));
  }
  // Nothing after the marker: no sealed text to decode (and no buffer to hand over).
  if (narrow.empty() || sodium_init() < 0) return std::wstring(storedText);

  // Decoded bytes never outnumber Base64 characters, so the encoded length is enough room.
  std::vector<unsigned char> sealed(narrow.size());
  std::size_t sealedSize = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), narrow.data(), narrow.size(), nullptr, &sealedSize,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::wstring(storedText);
  }
  Key key{};
  const Wiper wipeKey(key);
  // Uses ReadKey, not LoadOrCreateKey, so Unprotect never creates a key file and never throws for
  // a missing one.
  if (ReadKey(keyFile_, key) != 0) return std::wstring(storedText);

  const std::size_t cipherSize = sealedSize - crypto_secretbox_NONCEBYTES;
  // The size check above keeps this subtraction from going below zero; 45 sealed bytes give 5
  // plain bytes.
  std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
  const Wiper wipePlain(plain);
  // Fails when authentication fails, so a changed value or a different key gives back the stored
  // text rather than garbage.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, cipherSize, sealed.data(),
                                 key.data()) != 0) {
    return std::wstring(storedText);
  }
  return CPCommon::Utf8ToWide(plain);
}

}  // namespace CorvantiPellora::Platform
