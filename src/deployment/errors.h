// Errors of the deployment library that callers test for by identity (Error::Is), including
// the secret errors of sessions.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quolm::deployment {

const base::Error& ErrMissingKind();      // "provider kind is empty"
const base::Error& ErrMissingEndpoint();  // "provider endpoint is empty"
const base::Error& ErrUnknownKind();      // "unknown provider kind"
const base::Error& ErrInvalidRoot();      // "file root is invalid"
const base::Error& ErrOutsideRoot();      // "file path is outside root"
const base::Error& ErrNotRegularFile();   // "path is not a regular file"
const base::Error& ErrSymlink();          // "symlinks are not supported"

const base::Error& ErrSecretNotFound();         // "secret not found"
const base::Error& ErrSecretEmpty();            // "secret resolved to empty value"
const base::Error& ErrSecretMissingName();      // "secret name is required"
const base::Error& ErrSecretMissingKey();       // "secret key is required"
const base::Error& ErrResolveSecretRequired();  // "secret provider Resolve is required"

// "SENTINEL: detail" with the sentinel as its cause.
base::Error WithDetail(const base::Error& sentinel, std::string_view detail);

}  // namespace quolm::deployment
