/*
 * Tests SettingsIArchive and ReadSettingsText. Read wraps a record's items in the archive header
 * and footer, reads them into a Record, and returns either "read" or the thrown exception's text,
 * so each case compares a single string. The archive tests vary the port element's name to
 * exercise end-tag checking, and rename the root element to show that root tags are not checked.
 * The file tests check that ReadSettingsText reads only regular files within a byte limit, widens
 * UTF-8, and leaves the stream alone on refusal, including while another process swaps the file
 * for a pipe.
 */
#include "common/settings_iarchive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

namespace CorvantiPellora::CPCommon {
namespace {

// Reads port before name, so a failure at port's end tag leaves name unread.
struct Record {
  int port = 0;
  std::wstring name;

  template <class Archive>
  void serialize(Archive& archive, unsigned int) {
    archive& boost::serialization::make_nvp("port", port);
    archive& boost::serialization::make_nvp("name", name);
  }
};

// The archive's constructor reads this header, because no_header is not passed, so every stream
// must begin with it before the record items.
const std::wstring kHeader =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    L"<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";

// The failure's text, or "read" and the record.
std::string Read(const std::wstring& items, Record& record) {
  std::wistringstream stream(kHeader + items + L"</boost_serialization>\n");
  // no_codecvt tells the archive not to install its own conversion, so the stream's locale is
  // fixed here.
  stream.imbue(std::locale::classic());
  try {
    SettingsIArchive archive(stream, boost::archive::no_codecvt);
    archive >> boost::serialization::make_nvp("record", record);
    return "read";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Both the start tag and the end tag use portElement. Start tags are not compared with the
// expected name, so a wrong name is caught only at the end tag.
std::wstring Items(const std::wstring& portElement) {
  return L"<record class_id=\"0\" tracking_level=\"0\" version=\"0\">\n\t<" + portElement + L">2525</" + portElement +
         L">\n\t<name>Ann</name>\n</record>\n";
}

TEST(SettingsIArchiveTest, EndTagsAreComparedWithoutReadingPastEitherName) {
  // 8 << 20 is 8,388,608 x characters after "port", making the found name millions of characters
  // longer than the expected one.
  const std::wstring farTooLong = L"port" + std::wstring(std::size_t{8} << 20, L'x');
  struct Case {
    const char* what;
    std::wstring portElement;
    const char* expected;
  };
  // The wrong names cover each outcome of the length-first comparison: shorter, equal length with
  // a differing character, and longer.
  const Case cases[] = {
      {"the expected name", L"port", "read"},
      {"shorter", L"por", "XML start/end tag mismatch - port"},
      {"same length", L"porx", "XML start/end tag mismatch - port"},
      {"longer", L"port_number", "XML start/end tag mismatch - port"},
      {"millions of characters longer", farTooLong, "XML start/end tag mismatch - port"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Record record;
    EXPECT_EQ(Read(Items(test.portElement), record), test.expected);
    EXPECT_EQ(record.port, 2525);  // the value is read before its end tag
    // The archive throws at port's mismatched end tag, before name is reached, so name stays empty
    // in every failing case.
    EXPECT_EQ(record.name, std::string(test.expected) == "read" ? L"Ann" : L"");
  }
}

TEST(SettingsIArchiveTest, RootItemsAreTakenByPosition) {
  std::wstring items = Items(L"port");
  // 7 and 8 are the lengths of "<record" and "</record". The root element now has a name other
  // than the one given to make_nvp, and the read must still succeed.
  items.replace(items.find(L"<record"), 7, L"<settings");
  items.replace(items.find(L"</record"), 8, L"</settings");
  Record record;
  EXPECT_EQ(Read(items, record), "read");
  EXPECT_EQ(record.name, L"Ann");
}

TEST(ReadSettingsTextTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("cp-settings-text-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string text =
      "<?xml version=\"1.0\"?>\n<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
      "<record><port>25</port><name>\xC3\xA9</name></record>\n</boost_serialization>\n";
  { std::ofstream(folder / "settings.xml", std::ios::binary) << text; }
  // A named pipe with no writer; opening it to read would wait for a writer.
  ASSERT_EQ(::mkfifo((folder / "pipe.xml").c_str(), 0600), 0);

  std::wistringstream stream;
  // The limit equals the file's size exactly, so a file at the limit is accepted. The first
  // refusal below sets the limit one byte lower.
  EXPECT_TRUE(ReadSettingsText(folder / "settings.xml", text.size(), {"record"}, stream));
  EXPECT_NE(stream.str().find(L"<name>\u00E9</name>"), std::wstring::npos) << "widened from UTF-8";
  EXPECT_EQ(stream.getloc(), std::locale::classic());

  const struct {
    const char* what;
    std::filesystem::path file;
    std::size_t limit;
  } refusals[] = {
      {"one byte over the limit", folder / "settings.xml", text.size() - 1},
      {"a named pipe, which would block the read", folder / "pipe.xml", text.size()},
      {"a folder", folder, text.size()},
      {"missing", folder / "missing.xml", text.size()},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    // The stream is preset so the check can show that a refusal leaves its content as it was.
    std::wistringstream untouched(L"before");
    EXPECT_FALSE(ReadSettingsText(refusal.file, refusal.limit, {"record"}, untouched));
    EXPECT_EQ(untouched.str(), L"before");
  }
  std::filesystem::remove_all(folder);
}

// Races ReadSettingsText against a process that keeps renaming a pipe or a regular file over the
// target. The reader must never block, and any successful read must hold the file's text. Both
// sides run in forked children so that a blocked reader can be ended by its alarm and seen from
// here.
TEST(ReadSettingsTextTest, AFileSwappedForAPipeWhileItIsReadNeverHoldsTheReader) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("cp-settings-swap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / "settings.xml";
  const std::string text =
      "<?xml version=\"1.0\"?>\n<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
      "<record><port>25</port><name>x</name></record>\n</boost_serialization>\n";
  { std::ofstream(target, std::ios::binary) << text; }
  // Another program keeps putting a named pipe and a regular file in its place, each
  // renamed over it at once.
  const pid_t swapper = ::fork();
  // The child loops until killed, so the target's type can change between any two steps of a read.
  // rename replaces the target in one step.
  if (swapper == 0) {
    for (int round = 0;; ++round) {
      const std::filesystem::path staged = folder / "staged";
      if (round % 2 == 0) {
        ::mkfifo(staged.c_str(), 0600);
      } else {
        std::ofstream(staged, std::ios::binary) << text;
      }
      ::rename(staged.c_str(), target.c_str());
    }
  }
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::alarm(60);  // a read that blocks on the pipe ends the reader here
    int read = 0;
    // Exit status 2 means a read returned text without the expected port; 3 means none of the 3000
    // attempts succeeded.
    for (int attempt = 0; attempt < 3000; ++attempt) {
      std::wistringstream stream;
      if (ReadSettingsText(target, 4096, {"record"}, stream)) {
        if (stream.str().find(L"<port>25</port>") == std::wstring::npos) ::_exit(2);
        ++read;
      }
    }
    ::_exit(read > 0 ? 0 : 3);
  }
  // The swapper never exits by itself, so it is killed only after the reader has finished.
  int status = 0;
  ::waitpid(reader, &status, 0);
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  // If a read blocked on the pipe, SIGALRM ends the reader, which then did not exit normally.
  EXPECT_TRUE(WIFEXITED(status)) << "the reader was held by the pipe";
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace CorvantiPellora::CPCommon
