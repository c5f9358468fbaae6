/*
 * Builds the named byte entries of a sample document and writes them into one container. Entries
 * renders the solution archive and each project archive through RecordWriter into a fresh
 * ArchiveWriter and encodes them as UTF-16LE. It then appends each project's notes and attachment
 * entries, depth first, and applies the breakage options in a fixed order: drop, unclose,
 * truncate, replace. NotesInEntries is computed once per call and passed to both the archive
 * writing and the entry collection, so the archives and the notes entries agree. Write removes any
 * existing file and hands every entry to the storage in a single WriteFiles call.
 */
#include "tools/sample_documents/document_writer.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/guid.h"
#include "common/text_conversion.h"
#include "storage/storage.h"
#include "tools/sample_documents/internal/archive_writer.h"
#include "tools/sample_documents/internal/record_writer.h"

namespace CorvantiPellora::SampleDocuments {
namespace {

// Returns the suffix from the last dot, dot included, only when that dot comes after the last
// slash or backslash: "a/b.txt" gives ".txt", "dir.v2/readme" gives "", and a name without a dot
// gives "".
std::wstring Extension(const std::wstring& name) {
  const std::size_t slash = name.find_last_of(L"\\/");
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  return name.substr(dot);
}

void AddTaskEntries(const Task& task, bool notesInEntries, std::vector<Entry>& entries) {
  // A null or reference task adds nothing, and neither do its subtasks, since the recursion below
  // is skipped as well.
  if (task.nullPointer || task.objectReference) return;
  // A notes entry needs notes kept in entries, the task's own flag, and an archived form that is
  // not the literal "empty_notes".
  if (notesInEntries && task.writeNotesEntry &&
      internal::RecordWriter::ArchivedNotes(task, notesInEntries) != "empty_notes") {
    entries.push_back({NotesEntryName(task.id), task.notes});
  }
  for (const Attachment& attachment : task.attachments) {
    if (attachment.writeEntry) entries.push_back({AttachmentEntryName(attachment), attachment.content});
  }
  for (const Task& subtask : task.subtasks) AddTaskEntries(subtask, notesInEntries, entries);
}

// Returns the first entry with that name; the pointer is valid only until entries grows.
Entry* FindEntry(std::vector<Entry>& entries, const std::wstring& name) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

std::wstring ProjectEntryName(const Guid& project) { return CPCommon::GuidToString(project) + L".xml"; }

std::wstring NotesEntryName(const Guid& task) { return L"notes/" + CPCommon::GuidToString(task); }

std::wstring AttachmentEntryName(const Attachment& attachment) {
  return L"cp_files/" + CPCommon::GuidToString(attachment.fileId) + Extension(attachment.name);
}

DocumentWriter::DocumentWriter(WriteOptions options) : options_(std::move(options)) {}

bool DocumentWriter::NotesInEntries(const SampleDocument& document) const {
  // A solution class version of 0 or 1 decides on its own; otherwise the document's version does.
  // With solution 3 and document.version 1, effective is 1 and notes stay in the archive.
  const std::int64_t effective =
      options_.versions.solution < 2 ? static_cast<std::int64_t>(options_.versions.solution) : document.version;
  return effective > 1;
}

std::wstring DocumentWriter::SolutionText(const SampleDocument& document) const {
  internal::ArchiveWriter archive;
  internal::RecordWriter(archive, options_.versions, NotesInEntries(document)).Solution("solution", document);
  return archive.Finish();
}

std::wstring DocumentWriter::ProjectText(const SampleDocument& document, std::size_t projectIndex) const {
  internal::ArchiveWriter archive;
  // at() throws std::out_of_range for an index past the last project.
  internal::RecordWriter(archive, options_.versions, NotesInEntries(document))
      .ProjectPointer("project", document.projects.at(projectIndex));
  return archive.Finish();
}

std::vector<Entry> DocumentWriter::Entries(const SampleDocument& document) const {
  const bool notesInEntries = NotesInEntries(document);
  std::vector<Entry> entries;
  entries.push_back({kSolutionEntryName, CPCommon::WideToUtf16Le(SolutionText(document))});
  for (std::size_t i = 0; i < document.projects.size(); ++i) {
    const Project& project = document.projects[i];
    entries.push_back({ProjectEntryName(project.id), CPCommon::WideToUtf16Le(ProjectText(document, i))});
    for (const Task& task : project.subtasks) AddTaskEntries(task, notesInEntries, entries);
  }

  // Drop removes every entry with that name, so the later steps find nothing under it unless
  // replace adds it again.
  for (const std::wstring& name : options_.dropEntries) {
    std::erase_if(entries, [&](const Entry& entry) { return entry.name == name; });
  }
  // The tag is compared in the same UTF-16LE bytes as the entries, so only archives that still end
  // with it lose it; notes and attachments are left alone.
  static const std::string kClosingTag = CPCommon::WideToUtf16Le(L"</boost_serialization>\n");
  for (const std::wstring& name : options_.unclosedEntries) {
    if (Entry* entry = FindEntry(entries, name);
        entry != nullptr && entry->bytes.ends_with(kClosingTag)) {
      entry->bytes.resize(entry->bytes.size() - kClosingTag.size());
    }
  }
  for (const auto& [name, kept] : options_.truncateEntries) {
    // Truncation only shortens: a kept count at or above the size leaves the entry as it is.
    if (Entry* entry = FindEntry(entries, name); entry != nullptr && entry->bytes.size() > kept) {
      entry->bytes.resize(kept);
    }
  }
  for (const auto& [name, bytes] : options_.replaceEntries) {
    // Replaces the first entry of that name; an absent name is appended after all other entries.
    if (Entry* entry = FindEntry(entries, name)) {
      entry->bytes = bytes;
    } else {
      entries.push_back({name, bytes});
    }
  }
  return entries;
}

void DocumentWriter::Write(const std::filesystem::path& path, const SampleDocument& document) const {
  const std::vector<Entry> entries = Entries(document);
  std::error_code ignored;
  // A missing file or a failed removal is ignored here.
  std::filesystem::remove(path, ignored);
  // One rewrite of the archive for all entries: one per entry made writing a large
  // document take time that grew with the square of its entries.
  std::vector<StorageLib::Storage::EntryBytes> written;
  written.reserve(entries.size());
  // Each item passes the entry's buffer by pointer and size, and entries stays alive until
  // WriteFiles returns.
  for (const Entry& entry : entries) written.push_back({entry.name, entry.bytes.data(), entry.bytes.size()});
  StorageLib::Storage(path).WriteFiles(written);
}

}  // namespace CorvantiPellora::SampleDocuments
