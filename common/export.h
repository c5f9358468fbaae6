#pragma once

// Marks a type or function that must stay visible when a library is built with
// -fvisibility=hidden: exception classes thrown across a dlopen boundary and the
// factories that such libraries export.
#define CP_EXPORT __attribute__((visibility("default")))
