/*
 * Declares a project's descriptive properties and their archive form at class version 2. Eight
 * texts, the tax flag and the tax are stored at every version. The two notes members exist only in
 * version 2 records.
 */
#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "corelib/ink_notes.h"
#include "corelib/project_tax.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// A project's properties; read and kept, not used.
struct ProjectContext {
  // Keep this equal to BOOST_CLASS_VERSION at the end of the file, which is the version written. A
  // record newer than this is handed to CheckStoredVersion before anything is read.
  static constexpr unsigned int kClassVersion = 2;

  std::wstring name;
  std::wstring subject;
  std::wstring category;
  std::wstring author;
  std::wstring doc_manager;
  std::wstring description;
  std::wstring company_;
  std::wstring keywords_;
  // Starts as an empty text with kWhiteColor. This is what a record older than version 2 leaves
  // here.
  NotesPair rtf_notes{std::string(), kWhiteColor};
  InkNotes_t ink_notes;
  bool use_tax = false;
  ProjectTax tax;

  // The notes are declared before the tax but stored after it.
  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "ProjectContext");
    archive& make_nvp("name", name);
    archive& make_nvp("subject", subject);
    archive& make_nvp("category", category);
    archive& make_nvp("author", author);
    archive& make_nvp("doc_manager", doc_manager);
    archive& make_nvp("description", description);
    archive& make_nvp("company_", company_);
    archive& make_nvp("keywords_", keywords_);
    archive& make_nvp("use_tax", use_tax);
    archive& make_nvp("tax", tax);
    // Versions 0 and 1 store the same elements. Only version 2 adds both notes, so reading an
    // older record never touches rtf_notes or ink_notes.
    if (version >= 2) {
      archive& make_nvp("rtf_notes", rtf_notes);
      archive& make_nvp("ink_notes", ink_notes);
    }
  }
};

}  // namespace CorvantiPellora::CPCoreLib

BOOST_CLASS_VERSION(CorvantiPellora::CPCoreLib::ProjectContext, 2)
