// The QR code library "libQRGenerator.so", loaded by name at run time (dlopen) by the
// program. Its one export writes the QR code of a text as a bitmap file.
//
// Any thread; the function keeps no state between calls. Nothing is thrown out of it.
#pragma once

// Codes returned by QRGenerate.
enum QRGenerateResult {
  kQrOk = 0,
  kQrEmptyText = 1,     // text null or empty
  kQrEncodeFailed = 2,  // too long for a QR symbol, or the encoder failed
  kQrBadPath = 3,       // path null or empty
  kQrWriteFailed = 4,   // the file could not be written
};

extern "C" {
// Encodes `text` (UTF-8) with error correction level M and writes a 24-bit BMP to
// `path` (UTF-8), `size` pixels square: each module the same whole number of pixels, the
// symbol centred with a quiet zone of at least four modules. A size below the symbol's
// need gets a larger picture at one pixel a module. Returns kQrOk (0) or one of the codes above.
// The file is written whole under a temporary name and renamed, so a reader never sees half a
// picture.
__attribute__((visibility("default"))) int QRGenerate(const char* text, const char* path, int size);
}

// The signature the program looks up.
using QRGenerateFn = int (*)(const char* text, const char* path, int size);
