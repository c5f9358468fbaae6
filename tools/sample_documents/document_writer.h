#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/sample_documents/sample_document.h"

namespace CorvantiPellora::SampleDocuments {

// Class versions written for the versioned records; lower values write the older
// forms (elements added by a later version are left out).
struct ClassVersions {
  unsigned int solution = 3;        // 0 and 1: no "version"; 2: no "address_book"
  unsigned int project = 4;         // 1: no "properties"; 3: "thoughtpad" pairs
  unsigned int task = 4;            // as the project
  unsigned int projectPrivate = 2;  // 1: no "hidden_ctx"
  unsigned int projectContext = 2;  // 1: no "rtf_notes", "ink_notes"
  unsigned int taskContext = 2;     // 1: no tree flags
  unsigned int alarm = 2;           // 1: name and times only
  unsigned int thoughtpad = 2;      // 1: no zoom, no scroll position
  unsigned int stack = 2;           // 0: no times; 1: no "expanded"
};

struct WriteOptions {
  ClassVersions versions;
  // Ways to break a document for tests, applied in this order to the finished
  // entries (names as DocumentWriter::Entries gives them, compared exactly).
  std::vector<std::wstring> dropEntries;
  std::vector<std::wstring> unclosedEntries;  // archive without "</boost_serialization>"
  std::vector<std::pair<std::wstring, std::size_t>> truncateEntries;  // bytes kept
  std::vector<std::pair<std::wstring, std::string>> replaceEntries;   // added when absent
};

// One entry of the container: its name ("/" separators) and its bytes.
struct Entry {
  std::wstring name;
  std::string bytes;
};

inline constexpr wchar_t kSolutionEntryName[] = L"Solution.xml";
std::wstring ProjectEntryName(const Guid& project);
std::wstring NotesEntryName(const Guid& task);
std::wstring AttachmentEntryName(const Attachment& attachment);

// Writes host documents from a SampleDocument: "Solution.xml", one archive entry
// per project, the notes entries and the attached files. The archives are UTF-16LE
// without a byte-order mark, as the host writes them.
//
// Notes: a document whose effective version (the solution's class version when it
// is 0 or 1, else SampleDocument::version) is 2 or more keeps a task's notes in its
// notes entry and "" in the task's archive, or "empty_notes" and no entry for a
// task without notes. An older document keeps them in the archive in compressed
// form. Task::archivedNotes and Task::writeNotesEntry override this.
class DocumentWriter {
 public:
  explicit DocumentWriter(WriteOptions options = {});

  const WriteOptions& options() const noexcept { return options_; }

  // The archive texts, before UTF-16 encoding and before any breakage.
  std::wstring SolutionText(const SampleDocument& document) const;
  std::wstring ProjectText(const SampleDocument& document, std::size_t projectIndex) const;

  // Every entry in the order they are written: the solution, then for each
  // project its archive, its notes entries and its attached files, depth first.
  std::vector<Entry> Entries(const SampleDocument& document) const;

  // Writes a new container at path (an existing file there is replaced; when
  // every entry is dropped, no file is left). Failures of the container are its
  // StorageException.
  void Write(const std::filesystem::path& path, const SampleDocument& document) const;

  bool NotesInEntries(const SampleDocument& document) const;

 private:
  WriteOptions options_;
};

}  // namespace CorvantiPellora::SampleDocuments
