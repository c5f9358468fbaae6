#include "corelib/document_archive.h"

#include <gtest/gtest.h>

#include "corelib/task_private_context.h"

namespace CorvantiPellora::CPCoreLib {
namespace {

TEST(DocumentArchiveTest, Smoke) {
  TaskPrivateContext task;
  task.id = *CPCommon::GuidFromString(L"{12345678-1234-1234-1234-123456789ABC}");
  task.context.notes.first = "caf\xE9";
  task.context.name.SetText(L"Title");
  const std::vector<char> bytes = WriteDocumentEntry(task, "task");
  TaskPrivateContext back;
  ReadDocumentEntry(bytes, "task", back);
  EXPECT_EQ(back.id, task.id);
  EXPECT_EQ(back.context.notes.first, "caf\xE9");
  EXPECT_EQ(back.context.name.plain_text, L"Title");
}

}  // namespace
}  // namespace CorvantiPellora::CPCoreLib
