#pragma once

#include "platform/Crypto.h"
#include "platform/Keychain.h"

#include <QString>

#include <cstdint>

namespace vk {

// Why an archive operation, or the decoding of a cached report record, failed.
//
// The first five kinds are the archive's own failures. The last four carry failures of the file
// system, of JSON coding and of the cipher that the archive does not translate into one of its
// own kinds; they reach the caller as they happened. `detail` says what failed (an operation and
// a path, a missing JSON key) for diagnostics only: it never holds key material or record content.
struct ReportingArchiveError {
    enum class Kind {
        keychain,  // a keychain status the archive does not accept (0: malformed key item)
        unsupportedVersion,  // a record decoder met a schema version it does not know
        encryptionFailed,    // sealing produced no sealed box
        keyMissing,          // an existing file must be opened but there is no key item
        corruptedArchive,    // a record or the index was unreadable and has been set aside
        fileSystem,          // creating, reading, writing, moving or removing a file failed
        encodingFailed,      // a record or document could not be written as JSON
        decodingFailed,      // a record's JSON did not decode as the requested record
        cipher,              // opening a sealed file failed where nothing is set aside (export)
    };

    Kind kind = Kind::corruptedArchive;
    KeychainStatus status = 0;                                        // keychain
    std::int64_t version = 0;                                         // unsupportedVersion
    crypto::CryptoError cipherError = crypto::CryptoError::internal;  // cipher
    QString detail;

    ReportingArchiveError() = default;
    explicit ReportingArchiveError(Kind errorKind) : kind(errorKind) {}

    static ReportingArchiveError keychain(KeychainStatus status) {
        ReportingArchiveError error(Kind::keychain);
        error.status = status;
        return error;
    }
    static ReportingArchiveError unsupportedVersion(std::int64_t version) {
        ReportingArchiveError error(Kind::unsupportedVersion);
        error.version = version;
        return error;
    }
    static ReportingArchiveError encryptionFailed() {
        return ReportingArchiveError(Kind::encryptionFailed);
    }
    static ReportingArchiveError keyMissing() { return ReportingArchiveError(Kind::keyMissing); }
    static ReportingArchiveError corruptedArchive() {
        return ReportingArchiveError(Kind::corruptedArchive);
    }
    static ReportingArchiveError fileSystem(QString detail) {
        ReportingArchiveError error(Kind::fileSystem);
        error.detail = std::move(detail);
        return error;
    }
    static ReportingArchiveError encodingFailed(QString detail = {}) {
        ReportingArchiveError error(Kind::encodingFailed);
        error.detail = std::move(detail);
        return error;
    }
    static ReportingArchiveError decodingFailed(QString detail = {}) {
        ReportingArchiveError error(Kind::decodingFailed);
        error.detail = std::move(detail);
        return error;
    }
    static ReportingArchiveError cipher(crypto::CryptoError cause) {
        ReportingArchiveError error(Kind::cipher);
        error.cipherError = cause;
        return error;
    }

    // A short text naming the kind and its payload, for logs and test output.
    QString description() const;

    friend bool operator==(const ReportingArchiveError&, const ReportingArchiveError&) = default;
};

}  // namespace vk
