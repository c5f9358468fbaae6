#include "richtext/notes_codec.h"
