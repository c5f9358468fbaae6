/*
 * Declares the writer that turns a sample document's solution and projects into archive elements
 * through a borrowed ArchiveWriter, writing later members only when the given ClassVersions allow
 * them.
 */
#pragma once

#include "tools/sample_documents/document_writer.h"
#include "tools/sample_documents/internal/archive_writer.h"
#include "tools/sample_documents/sample_document.h"

namespace CorvantiPellora::SampleDocuments::internal {

// The elements of the host's records in their stored order. Each function writes
// one record under the element name given.
class RecordWriter {
 public:
  // Keeps references to archive and versions, so both must outlive the writer. notesInEntries
  // decides how ArchivedNotes fills each task's notes.
  RecordWriter(ArchiveWriter& archive, const ClassVersions& versions, bool notesInEntries)
      : archive_(archive), versions_(versions), notesInEntries_(notesInEntries) {}

  void Solution(const char* name, const SampleDocument& document);
  // A shared pointer to a project keeper.
  void ProjectPointer(const char* name, const Project& project);

  // The notes text that a task's archive holds.
  static std::string ArchivedNotes(const Task& task, bool notesInEntries);

 private:
  void GuidElement(const char* name, const Guid& guid);
  void GuidList(const char* name, const std::vector<Guid>& guids);
  void Path(const char* name, const std::wstring& text);
  void FileContext(const char* name, const FileReference& file);
  void NotesPair(const char* name, const std::string& text, std::uint32_t second);
  void Ink(const char* name, const InkNotes& ink);
  void PropertiesMap(const char* name, const Properties& properties);
  void Pads(const std::vector<Thoughtpad>& pads, unsigned int keeperVersion);
  void Text(const char* name, const TextFormat& text);
  void TaskResourceRecord(const char* name, const TaskResource& resource);
  void Day(const char* name, const SampleDocuments::Day& day);
  void StackRecord(const char* name, const Stack& stack);
  void AddressBookRecord(const char* name, const AddressBook& book);
  void TaskPointer(const char* name, const Task& task);
  void TaskList(const char* name, const std::vector<Task>& tasks);
  void TaskContext(const char* name, const Task& task);
  void AlarmRecord(const char* name, const Alarm& alarm);

  // All output goes to this one archive, so class ids and object ids run on across successive
  // Solution and ProjectPointer calls.
  ArchiveWriter& archive_;
  const ClassVersions& versions_;
  const bool notesInEntries_;
};

}  // namespace CorvantiPellora::SampleDocuments::internal
