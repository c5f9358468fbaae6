#pragma once

#include <istream>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_wiarchive.hpp>
#include <boost/serialization/access.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/type_traits/has_new_operator.hpp>

namespace CorvantiPellora::CPCoreLib {

// The wide XML input archive that reads host-document entries. It reads what
// boost::archive::xml_wiarchive reads, with these differences:
// - a narrow string comes back as the characters' codes, one byte each (the host
//   wrote the bytes of its notes one character per byte); a character above 0xFF
//   fails the read;
// - pointer elements are checked against the types the reader has met, so a class
//   id, object id or pointer that does not fit the reader's types fails the read
//   instead of reaching memory of another type: no object may be stored twice (no
//   object references) and no pointer may be empty;
// - an object read through a pointer is freed when its read fails, together with
//   everything it holds already: the library leaves it allocated, and the
//   shared-pointer loader takes it over only after the pointer element's end tag
//   and its own bookkeeping, so the archive owns the object from its allocation
//   until the shared pointer holds it, and frees it when anything between fails.
// - an end tag's name is compared with the expected name by length first (the
//   library reads the expected name at the end tag's length, past its end when the
//   end tag's name is longer).
// Construct it on a stream that holds a whole, already checked entry (see
// ReadDocumentEntry); the header is read by the constructor.
class DocumentIArchive : public boost::archive::xml_wiarchive_impl<DocumentIArchive> {
 public:
  explicit DocumentIArchive(std::wistream& stream);
  ~DocumentIArchive() override;

 protected:
  friend class boost::archive::detail::interface_iarchive<DocumentIArchive>;
  friend class boost::archive::detail::common_iarchive<DocumentIArchive>;
  friend class boost::archive::basic_xml_iarchive<DocumentIArchive>;
  friend class boost::archive::load_access;

  using Base = boost::archive::xml_wiarchive_impl<DocumentIArchive>;

  void load_start(const char* name);
  void load_end(const char* name);

  template <class T>
  void load(T& value) {
    Base::load(value);
  }
  void load(std::string& text);

  template <class T>
  void load_override(T& value) {
    Base::load_override(value);
  }
  void load_override(boost::archive::class_name_type& value) { Base::load_override(value); }
  void load_override(boost::archive::object_id_type& value);

  template <class T>
  void load_override(const boost::serialization::nvp<T>& element) {
    using Value = std::remove_const_t<T>;
    if constexpr (std::is_pointer_v<Value>) {
      NoteType(typeid(std::remove_cv_t<std::remove_pointer_t<Value>>));
    } else if constexpr (IsRegistered<Value>()) {
      NoteType(typeid(Value));
    }
    const bool firstOfType = lastTypeWasNew_;
    lastTypeWasNew_ = false;
    this->This()->load_start(element.name());
    if constexpr (std::is_pointer_v<Value>) {
      const bool forSharedPointer = std::exchange(pointerForSharedPointer_, false);
      CheckPointerClass(typeid(std::remove_cv_t<std::remove_pointer_t<Value>>));
      LoadOwnedPointer(element.value(), element.name(), forSharedPointer);
      return;  // the end tag was read while the object was still the archive's
    } else if constexpr (IsSharedPointer<Value>::value) {
      if (firstOfType) CheckSharedPointerVersion();
      LoadSharedPointer(element.value());
    } else {
      NoteConstructed(element.name(), &element.value());
      this->detail_common_iarchive::load_override(element.value());
    }
    this->This()->load_end(element.name());
  }

 private:
  template <class T>
  struct IsSharedPointer : std::false_type {};
  template <class T>
  struct IsSharedPointer<boost::shared_ptr<T>> : std::true_type {};
  template <class T>
  struct IsSharedPointer<std::shared_ptr<T>> : std::true_type {};

  // Mirrors which types the library registers with a class id of their own when
  // they are loaded (records, pairs, collections; not strings or numbers).
  template <class T>
  static constexpr bool IsRegistered() {
    namespace bs = boost::serialization;
    constexpr int level = bs::implementation_level<T>::value;
    if (level >= bs::object_class_info) return true;
    return level == bs::object_serializable && bs::tracking_level<T>::value != bs::track_never;
  }

  // An object that the library allocated for a pointer being read. Its contents
  // are read as an element without a name at the object's address, which tells
  // that the object has been constructed by then.
  struct PendingObject {
    const void* slot;
    const void* (*address)(const void* slot);
    bool constructed;
  };

  // The object that a shared pointer's pointer element has read, from that
  // element's end until the shared pointer holds it.
  struct UnownedObject {
    const void* object = nullptr;
    void (*destroy)(const void* object) = nullptr;
  };

  // Reads the pointer element's contents and its end tag. When the element is a
  // shared pointer's, the whole object is handed on as unowned_ for
  // LoadSharedPointer, since the library gives it to the shared pointer only later.
  template <class P>
  void LoadOwnedPointer(P*& pointer, const char* name, bool forSharedPointer) {
    using Object = std::remove_cv_t<P>;
    pointer = nullptr;  // stays empty unless the library allocates
    pending_.push_back({&pointer, [](const void* slot) -> const void* { return *static_cast<P* const*>(slot); },
                        false});
    try {
      this->detail_common_iarchive::load_override(pointer);
      this->This()->load_end(name);
    } catch (...) {
      const bool constructed = pending_.back().constructed;
      pending_.pop_back();
      Object* object = const_cast<Object*>(pointer);
      pointer = nullptr;
      if (object != nullptr) {
        if (constructed) {
          boost::serialization::access::destroy(object);
        } else {
          FreeUnconstructed(object);
        }
      }
      throw;
    }
    pending_.pop_back();
    if (forSharedPointer && pointer != nullptr) {
      unowned_ = {pointer, [](const void* object) {
                    boost::serialization::access::destroy(static_cast<const Object*>(object));
                  }};
    }
  }

  // Frees the object read for shared, whether its read failed after the pointer
  // element or succeeded, unless shared holds it by then.
  template <class Shared>
  void LoadSharedPointer(Shared& shared) {
    pointerForSharedPointer_ = true;
    unowned_ = {};
    struct FreeUnowned {
      DocumentIArchive& archive;
      const Shared& shared;
      ~FreeUnowned() {
        archive.pointerForSharedPointer_ = false;
        const UnownedObject unowned = std::exchange(archive.unowned_, {});
        if (unowned.object != nullptr && unowned.object != static_cast<const void*>(shared.get())) {
          unowned.destroy(unowned.object);
        }
      }
    } freeUnowned{*this, shared};
    this->detail_common_iarchive::load_override(shared);
  }

  // The counterpart of the library's allocation, which takes the class's own
  // operator new where there is one.
  template <class Object>
  static void FreeUnconstructed(Object* object) {
    if constexpr (boost::has_new_operator<Object>::value) {
      Object::operator delete(object);
    } else {
      ::operator delete(object);
    }
  }

  void NoteConstructed(const char* name, const void* object) {
    if (name != nullptr || pending_.empty()) return;
    PendingObject& pending = pending_.back();
    if (!pending.constructed && pending.address(pending.slot) == object) pending.constructed = true;
  }

  void NoteType(const std::type_index& type);
  void CheckPointerClass(const std::type_index& pointee);
  void CheckSharedPointerVersion();

  unsigned int depth_ = 0;  // named elements open, the root's included
  std::unordered_map<std::type_index, int> classIds_;
  bool lastTypeWasNew_ = false;
  unsigned long nextObjectId_ = 0;
  std::vector<PendingObject> pending_;
  bool pointerForSharedPointer_ = false;
  UnownedObject unowned_;
};

}  // namespace CorvantiPellora::CPCoreLib
