#include "richtext/notes_codec.h"

namespace CorvantiPellora::RichTextLib {

int NotesCodec(const std::string&, std::string&) { return -1; }

}  // namespace CorvantiPellora::RichTextLib
