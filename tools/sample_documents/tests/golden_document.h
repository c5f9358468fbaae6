/*
 * Builds the fixed document from which the golden_solution.xml and golden_project.xml files were
 * written by hand, so any change here must be mirrored in those files. It holds one project with a
 * parent task and a child task, alarms of two recipient forms, an attachment, a tag, and an
 * address book with one subscriber and one group. Several values contain characters that need XML
 * escaping, and one alarm body contains a CRLF.
 */
#pragma once

#include "tools/sample_documents/sample_document.h"

namespace CorvantiPellora::SampleDocuments::testing {

// The document that tests/data/golden_solution.xml and golden_project.xml hold.
inline Guid G(std::uint32_t high, std::uint8_t low) {
  Guid guid;
  guid.Data1 = high;
  // Only Data1 and the last byte are set, so G(0x22222222, 1) shows as
  // {22222222-0000-0000-0000-000000000001} in the notes entry name.
  guid.Data4[7] = low;
  return guid;
}

inline SampleDocument GoldenDocument() {
  SampleDocument document;
  Project project;
  project.id = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  // &, < and > must come out as entities in the archive.
  project.name = L"Plan & <Build>";
  project.author = L"Ann";
  project.creation_time = 1700000000;
  project.updated_time = 1700003600;
  project.use_tax = true;
  project.taxName = L"VAT";
  project.tax = 12.5f;

  Task parent;
  parent.id = G(0x22222222, 1);
  parent.name.text = L"Write \"report\"";
  // These RTF bytes become the notes entry's contents unchanged.
  parent.notes = "{\\rtf1 Hello\\par}";
  Attachment attachment;
  attachment.id = G(0x44444444, 1);
  // fileId, not id, names the cp_files entry that holds content.
  attachment.fileId = G(0x55555555, 1);
  attachment.name = L"plan.txt";
  attachment.type = 1;
  attachment.dateOfAddition = 1700000100;
  attachment.content = "hello";
  parent.attachments.push_back(attachment);
  Alarm meeting;
  meeting.id = G(0x33333333, 1);
  meeting.name = L"Meet 'em";
  meeting.alarm_time = 1700010000;
  meeting.added_time = 1700000000;
  meeting.modify_time = 1700000001;
  meeting.alarm_type = kEmailAndSms;
  meeting.alarm_subject = L"Subj";
  meeting.alarm_body = L"Body";
  // Refers to the address-book subscriber added below, by the same id.
  meeting.alarm_subscribers = {G(0x88888888, 1)};
  meeting.subscriber_type = kSubscriberTypeAddressBook;
  parent.alarms.push_back(meeting);
  parent.tags = {G(0x66666666, 1)};
  parent.properties = {{L"k", L"v"}};
  parent.thoghtpads.push_back({L"pad1", L"Idea"});

  Task child;
  child.id = G(0x22222222, 2);
  child.name.text = L"Check";
  Alarm call;
  call.id = G(0x33333333, 2);
  call.name = L"Call";
  call.alarm_time = 1700007200;
  call.alarm_type = kSms;
  // The CRLF makes the body span two lines, which exercises the value-continuation path of
  // ExpectTabIndented.
  call.alarm_body = L"Line 1\r\nLine 2";
  call.manual_subscribers.push_back({L"Bob", L"+15550100", L"bob@example.org"});
  child.alarms.push_back(call);
  parent.subtasks.push_back(child);
  project.subtasks.push_back(parent);
  document.projects.push_back(project);

  // The 200 in this collection is written as -56.
  document.tags.push_back({G(0x66666666, 1), L"Urgent", L"", {1, 200}});
  document.address_book.subscribers_list.push_back({G(0x88888888, 1), L"Ann", L"+15550199", L"ann@example.org"});
  // The group's only member is the subscriber Ann.
  document.address_book.group_list.push_back({G(0x77777777, 1), L"Team", {G(0x88888888, 1)}});
  return document;
}

}  // namespace CorvantiPellora::SampleDocuments::testing
