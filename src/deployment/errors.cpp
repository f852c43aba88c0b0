/*
 * Defines the sentinel errors as functions that each build one static error on the first call and
 * return a reference to it, so callers have a single object to compare with. WithDetail extends a
 * sentinel's message and keeps the sentinel as the cause.
 */
#include "deployment/errors.h"

namespace quolm::deployment {

using base::Error;

// A function-local static is initialised once even with concurrent callers, and on first use, so
// other static initialisers can call it.
#define QUOLM_SENTINEL(name, text)             \
  const Error& name() {                        \
    static const Error err = Error::New(text); \
    return err;                                \
  }

QUOLM_SENTINEL(ErrMissingKind, "provider kind is empty")
QUOLM_SENTINEL(ErrMissingEndpoint, "provider endpoint is empty")
QUOLM_SENTINEL(ErrUnknownKind, "unknown provider kind")
QUOLM_SENTINEL(ErrInvalidRoot, "file root is invalid")
QUOLM_SENTINEL(ErrOutsideRoot, "file path is outside root")
QUOLM_SENTINEL(ErrNotRegularFile, "path is not a regular file")
QUOLM_SENTINEL(ErrSymlink, "symlinks are not supported")
QUOLM_SENTINEL(ErrSecretNotFound, "secret not found")
QUOLM_SENTINEL(ErrSecretEmpty, "secret resolved to empty value")
QUOLM_SENTINEL(ErrSecretMissingName, "secret name is required")
QUOLM_SENTINEL(ErrSecretMissingKey, "secret key is required")
QUOLM_SENTINEL(ErrResolveSecretRequired, "secret provider Resolve is required")

#undef QUOLM_SENTINEL

Error WithDetail(const Error& sentinel, std::string_view detail) {
  // With ErrSymlink and "/srv/a" the message is "symlinks are not supported: /srv/a".
  return Error::Wrapped(sentinel.message() + ": " + std::string(detail), sentinel);
}

}  // namespace quolm::deployment
