#include "postvane/email_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>
#include <cwctype>
#include <random>

#include "common/text_conversion.h"
#include "postvane/internal/mime_text.h"
#include "postvane/settings/email_man_exception.h"

namespace CorvantiPellora::Postvane {
namespace {

[[noreturn]] void Fail(const std::wstring& text) { throw EmailManException(EmailManException::kSendFailed, text); }
// A failure that trying again does not mend.
[[noreturn]] void Refuse(const std::wstring& text) {
  throw EmailManException(EmailManException::kSendFailed, text, true);
}

bool IsHostCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'-' || c == L'_' || static_cast<std::uint32_t>(c) >= 0xA0;
}

// The host goes into a URL: anything that could change what the URL means (a
// user part, a path, a port of its own) is refused.
std::string UrlHost(const std::wstring& host) {
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') {
    for (std::size_t at = 1; at + 1 < host.size(); ++at) {
      const wchar_t c = host[at];
      if (!std::iswxdigit(c) && c != L':' && c != L'.') Refuse(L"The SMTP server name is not valid.");
    }
    return CPCommon::WideToUtf8(host);
  }
  if (host.empty()) Refuse(L"The SMTP server name is not valid.");
  bool ipv6 = host.find(L':') != std::wstring::npos;
  for (const wchar_t c : host) {
    const bool allowed = ipv6 ? (std::iswxdigit(c) || c == L':' || c == L'.') : IsHostCharacter(c);
    if (!allowed) Refuse(L"The SMTP server name is not valid.");
  }
  return ipv6 ? "[" + CPCommon::WideToUtf8(host) + "]" : CPCommon::WideToUtf8(host);
}

std::string MessageIdDomain(const std::wstring& sender) {
  const std::size_t at = sender.rfind(L'@');
  const std::wstring domain = at == std::wstring::npos ? std::wstring() : sender.substr(at + 1);
  bool usable = !domain.empty();
  for (const wchar_t c : domain) {
    usable = usable && ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'.' || c == L'-');
  }
  return usable ? std::string(domain.begin(), domain.end()) : std::string("localhost");
}

std::string NewMessageId(const std::wstring& sender) {
  std::random_device random;
  char text[40];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
  return "<" + std::string(text) + "@" + MessageIdDomain(sender) + ">";
}

class CurlHandle {
 public:
  CurlHandle() : handle_(curl_easy_init()) {
    if (handle_ == nullptr) Fail(L"The mail transport cannot start.");
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() { curl_easy_cleanup(handle_); }
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

class RecipientList {
 public:
  RecipientList() = default;
  RecipientList(const RecipientList&) = delete;
  RecipientList& operator=(const RecipientList&) = delete;
  ~RecipientList() { curl_slist_free_all(list_); }

  void Append(const std::string& address) {
    curl_slist* grown = curl_slist_append(list_, address.c_str());
    if (grown == nullptr) Fail(L"Out of memory.");
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct Upload {
  const std::string* data;
  std::size_t offset = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t room = size * count;
  const std::size_t left = upload->data->size() - upload->offset;
  const std::size_t chunk = left < room ? left : room;
  std::memcpy(buffer, upload->data->data() + upload->offset, chunk);
  upload->offset += chunk;
  return chunk;
}

// Pairs each RCPT command with the server's last reply line to it: libcurl hands its
// debug callback every command it sends and every reply line it reads, one RCPT at a
// time. Nothing else of the dialogue (the login among it) is kept.
class RcptReplies {
 public:
  static int Observe(CURL* /*handle*/, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* self = static_cast<RcptReplies*>(user);
    const std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) self->Sent(text);
    if (type == CURLINFO_HEADER_IN) self->Received(text);
    return 0;
  }

  // The index of each refused RCPT among those sent, with its reply.
  const std::vector<std::pair<std::size_t, std::string>>& refused() const { return refused_; }
  // The first digit of the server's last complete reply, '\0' before any.
  char lastReplyClass() const { return lastReplyClass_; }

 private:
  void Sent(std::string_view command) {
    awaitingReply_ = command.substr(0, 8) == "RCPT TO:";
    if (awaitingReply_) ++sent_;
  }

  void Received(std::string_view text) {
    partial_.append(text);
    for (std::size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      std::string line = partial_.substr(0, end);
      partial_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Reply(line);
    }
  }

  void Reply(const std::string& line) {
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2]));
    // "550-..." goes on in the next line; "550 ..." is the last.
    if (!coded || (line.size() > 3 && line[3] != ' ')) return;
    lastReplyClass_ = line[0];
    if (!awaitingReply_) return;
    awaitingReply_ = false;
    if (line[0] == '2') return;
    std::string reply = line.substr(0, 200);
    for (char& c : reply) {
      if (c < 0x20 || c > 0x7E) c = '?';
    }
    refused_.emplace_back(sent_ - 1, std::move(reply));
  }

  std::size_t sent_ = 0;
  bool awaitingReply_ = false;
  char lastReplyClass_ = '\0';
  std::string partial_;
  std::vector<std::pair<std::size_t, std::string>> refused_;
};

// Every option is checked: one that does not take would weaken the transfer
// silently (no TLS, no time limit).
template <typename Value>
void Set(CURL* handle, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) Fail(CPCommon::Utf8ToWide(curl_easy_strerror(result)));
}

}  // namespace

EmailSender::EmailSender(const EmailSettingsCtx& settings, SenderOptions options)
    : settings_(settings), options_(std::move(options)) {}

EmailSender::~EmailSender() = default;

void EmailSender::SetSubject(const std::wstring& subject) { subject_ = subject; }

void EmailSender::SetBody(const std::wstring& body, bool html) {
  body_ = body;
  html_ = html;
}

void EmailSender::AddRecipient(const EmailRecipient& recipient) { recipients_.push_back(recipient); }

std::string EmailSender::BuildMessage() const {
  const std::time_t now = options_.clock ? options_.clock() : std::time(nullptr);
  std::string text;
  text += "Date: " + Internal::FormatDate(now) + "\r\n";
  text += "From: " + Internal::FormatMailbox(settings_.display_name, settings_.mail_from) + "\r\n";
  text += "To: ";
  for (std::size_t at = 0; at < recipients_.size(); ++at) {
    if (at > 0) text += ",\r\n ";
    text += Internal::FormatMailbox(recipients_[at].name, recipients_[at].address);
  }
  text += "\r\n";
  text += "Subject: " + Internal::EncodeUnstructured(subject_) + "\r\n";
  text += "Message-ID: " + NewMessageId(settings_.mail_from) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += html_ ? "Content-Type: text/html; charset=\"UTF-8\"\r\n" : "Content-Type: text/plain; charset=\"UTF-8\"\r\n";
  text += "Content-Transfer-Encoding: base64\r\n";
  text += "\r\n";
  text += Internal::EncodeBody(body_);
  return text;
}

void EmailSender::Send() {
  // libcurl reports success for a message without recipients.
  if (recipients_.empty()) Refuse(L"The message has no recipients.");
  const std::string host = UrlHost(settings_.smtp_server);
  if (settings_.port <= 0 || settings_.port > 65535) Refuse(L"The SMTP port is not valid.");
  if (!Internal::IsSafeAddress(settings_.mail_from)) Refuse(L"The sender address is not valid.");
  for (const EmailRecipient& recipient : recipients_) {
    if (!Internal::IsSafeAddress(recipient.address)) Refuse(L"A recipient address is not valid.");
  }

  const bool implicitTls = settings_.port == options_.implicitTlsPort;
  const std::string url =
      std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(settings_.port);
  const std::string userName = CPCommon::WideToUtf8(settings_.user_name);
  const std::string password = CPCommon::WideToUtf8(settings_.password);
  const std::string sender = CPCommon::WideToUtf8(settings_.mail_from);
  RecipientList recipients;
  for (const EmailRecipient& recipient : recipients_) recipients.Append(CPCommon::WideToUtf8(recipient.address));
  const std::string message = BuildMessage();
  Upload upload{&message};

  const CurlHandle curl;
  CURL* handle = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  Set(handle, CURLOPT_ERRORBUFFER, errorText);
  Set(handle, CURLOPT_NOSIGNAL, 1L);
  Set(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  Set(handle, CURLOPT_PROXY, "");  // SMTP goes straight to the server
  Set(handle, CURLOPT_URL, url.c_str());
  if (!implicitTls) Set(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  Set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) Set(handle, CURLOPT_CAINFO, options_.caFile.c_str());
  Set(handle, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  Set(handle, CURLOPT_TIMEOUT, options_.totalTimeoutSeconds);
  if (!userName.empty()) {
    Set(handle, CURLOPT_USERNAME, userName.c_str());
    Set(handle, CURLOPT_PASSWORD, password.c_str());
  }
  Set(handle, CURLOPT_MAIL_FROM, sender.c_str());
  Set(handle, CURLOPT_MAIL_RCPT, recipients.get());
  // One refused recipient does not cost the others their mail; the transfer fails
  // only when the server takes none.
  Set(handle, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
  RcptReplies replies;
  Set(handle, CURLOPT_DEBUGFUNCTION, &RcptReplies::Observe);
  Set(handle, CURLOPT_DEBUGDATA, &replies);
  Set(handle, CURLOPT_VERBOSE, 1L);  // only feeds the callback above
  Set(handle, CURLOPT_UPLOAD, 1L);
  Set(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  Set(handle, CURLOPT_READFUNCTION, &ReadUpload);
  Set(handle, CURLOPT_READDATA, &upload);

  refused_.clear();
  const CURLcode result = curl_easy_perform(handle);
  for (const auto& [index, reply] : replies.refused()) {
    if (index < recipients_.size()) refused_.push_back({recipients_[index].address, reply});
  }
  if (result != CURLE_OK) {
    if (refused_.size() == recipients_.size()) {
      // A 4xx (a mailbox busy, a greylisting server) may pass; only 5xx to each is final.
      const bool allFinal = std::all_of(refused_.begin(), refused_.end(),
                                     [](const RefusedRecipient& one) { return one.reply.front() == '5'; });
      throw EmailManException(EmailManException::kSendFailed,
                              L"The server refused every recipient: " + RefusedList(refused_), allFinal);
    }
    std::wstring text = CPCommon::Utf8ToWide(errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    if (!refused_.empty()) text += L" (the server had refused " + RefusedList(refused_) + L")";
    // A 5xx reply ends the exchange for good, as does a login the server will not
    // take (refused with 5xx, or no way of logging in that both sides know); what
    // fails without a reply (no connection, a time-out, a connection cut) or with a
    // 4xx may pass.
    const char replyClass = replies.lastReplyClass();
    const bool lasting = replyClass == '5' || (result == CURLE_LOGIN_DENIED && replyClass != '4');
    throw EmailManException(EmailManException::kSendFailed, text, lasting);
  }
}

std::wstring RefusedList(const std::vector<RefusedRecipient>& refused) {
  std::wstring text;
  for (const RefusedRecipient& recipient : refused) {
    if (!text.empty()) text += L", ";
    text += recipient.address + L" (" + CPCommon::Utf8ToWide(recipient.reply) + L")";
  }
  return text;
}

}  // namespace CorvantiPellora::Postvane
