/*
 * Declares a project as its keeper holds it. The identity, the times, the lock data and the nested
 * ProjectContext are stored at every version. hidden_ctx is stored only at class version 2, and it
 * comes last.
 */
#pragma once

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "common/archive_version.h"
#include "common/guid.h"
#include "corelib/guid_serialization.h"
#include "corelib/project_context.h"
#include "corelib/project_hidden_context.h"
#include "corelib/record_types.h"

namespace CorvantiPellora::CPCoreLib {

// A project as its keeper holds it; id is the project's identity.
struct ProjectPrivateContext {
  // Must match BOOST_CLASS_VERSION below. The archive writes that number, and CheckStoredVersion
  // receives this one.
  static constexpr unsigned int kClassVersion = 2;

  CPCommon::Guid id;
  Time64 creation_time = 0;
  Time64 updated_time = 0;
  bool locked = false;
  std::wstring password;
  std::wstring hint_answer;
  std::wstring hint_question;
  ProjectHiddenContext hidden_ctx;
  ProjectContext context;

  template <class Archive>
  void serialize(Archive& archive, unsigned int version) {
    using boost::serialization::make_nvp;
    CPCommon::CheckStoredVersion(version, kClassVersion, "ProjectPrivateContext");
    archive& make_nvp("id", id);
    archive& make_nvp("creation_time", creation_time);
    archive& make_nvp("updated_time", updated_time);
    archive& make_nvp("locked", locked);
    archive& make_nvp("password", password);
    archive& make_nvp("hint_answer", hint_answer);
    archive& make_nvp("hint_question", hint_question);
    archive& make_nvp("context", context);
    // Stored after context although declared before it. A record older than version 2 leaves
    // hidden_ctx as it was before the read, for a new object hidden false.
    if (version >= 2) archive& make_nvp("hidden_ctx", hidden_ctx);
  }
};

}  // namespace CorvantiPellora::CPCoreLib

BOOST_CLASS_VERSION(CorvantiPellora::CPCoreLib::ProjectPrivateContext, 2)
