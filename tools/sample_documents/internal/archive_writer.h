#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace CorvantiPellora::SampleDocuments::internal {

// Writes the text of a wide XML archive exactly as the host's archive library
// (library version 5) lays it out: its header, tab indentation, the class
// attributes on the first element of each C++ type only, class ids in the order in
// which types are first met and object ids for objects saved through pointers.
//
// Types are named by a key that stands for one C++ type of the host: two members
// of the same C++ type must use the same key, or the class ids come out wrong.
class ArchiveWriter {
 public:
  ArchiveWriter();

  // An element holding a record, pair or collection of a type with class
  // information (tracking level 0).
  void BeginObject(std::string_view name, std::string_view typeKey, unsigned int version);
  // A collection of a primitive type: it takes a class id but writes no attributes.
  void BeginPrimitiveCollection(std::string_view name, std::string_view typeKey);
  // The "px" element of a shared pointer to a tracked object of typeKey; every
  // object written this way is a new one and gets the next object id.
  void BeginPointee(std::string_view name, std::string_view typeKey, unsigned int version);
  // A "px" element as the archive library writes an empty pointer, and one that
  // refers to an object written before.
  void NullPointee(std::string_view name);
  void ReferencePointee(std::string_view name, std::string_view typeKey, unsigned int version, unsigned int objectId);
  void End(std::string_view name);

  void Text(std::string_view name, std::wstring_view text);
  // Narrow text widened byte by byte, as the host's "C" locale does.
  void NarrowText(std::string_view name, std::string_view bytes);
  void Signed(std::string_view name, std::int64_t value);
  void Unsigned(std::string_view name, std::uint64_t value);
  void Bool(std::string_view name, bool value);
  void Float(std::string_view name, float value);

  // Collection head: "count" and "item_version".
  void CollectionHead(std::uint64_t count, unsigned int itemVersion);

  // Closes the archive; withClosingTag false leaves the last line out, as a cut
  // off archive would.
  std::wstring Finish(bool withClosingTag = true);

 private:
  void StartElement(std::string_view name);
  void EndPreamble();
  void Attribute(std::string_view name, std::wstring_view value);
  void Put(std::string_view ascii);
  void PutEscaped(std::wstring_view text);
  void Value(std::string_view name, std::wstring_view text);
  // Returns the class id of typeKey and whether the type is new to this archive.
  std::pair<int, bool> Register(std::string_view typeKey);
  void PointeeClassAttributes(std::string_view typeKey, unsigned int version);

  std::wstring out_;
  int depth_ = 0;
  bool pendingPreamble_ = false;
  bool indentNext_ = false;
  std::map<std::string, int, std::less<>> classIds_;
  int nextObjectId_ = 0;
};

}  // namespace CorvantiPellora::SampleDocuments::internal
