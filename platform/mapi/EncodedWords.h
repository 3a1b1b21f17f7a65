#pragma once
// Byte-level helpers of the .eml reader for header texts and base64 contents, kept apart
// from GMime so that they are plain functions of their input.

#include <QByteArray>
#include <QByteArrayView>

namespace mapi::eml {

// Base64 as mail programs really write it: characters outside the alphabet are skipped,
// every complete group of four gives its three bytes, and a group cut short (by '=' or by
// the end) gives the bytes it holds (two characters one byte, three two).
QByteArray DecodeBase64Loose(QByteArrayView text);

// Each run of adjacent encoded words (separated by nothing but white space) in one charset
// becomes a single base64 word holding all their bytes, so that a decoder reads the run as
// one text: the white space between them goes, and a character cut between two words comes
// out whole. Everything else is kept byte for byte.
QByteArray JoinEncodedWords(QByteArrayView text);

// A parameter of a raw Content-Type or Content-Disposition value: its RFC 2231 sections
// joined in order (the extended ones percent-decoded) or its plain value. `charset` is the
// charset an extended value names (empty when none). False when the parameter is absent.
bool ParameterValue(QByteArrayView header, QByteArrayView name, QByteArray &value, QByteArray &charset);

} // namespace mapi::eml
