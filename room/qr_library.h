// The QR code library "libQRGenerator.so", loaded by name from the executable's folder
// when the live room opens. Without it (or its export "QRGenerate") the room works as
// usual; only the QR code cannot be written.
//
// UI thread. The library stays loaded for the life of the object.
#pragma once
#include <string>

class CQrLibrary {
 public:
  static constexpr const char* kFileName = "libQRGenerator.so";
  static constexpr const char* kExport = "QRGenerate";
  // Returned by Generate when the library or its export is missing.
  static constexpr int kMissing = -1;

  CQrLibrary() = default;
  ~CQrLibrary();
  CQrLibrary(const CQrLibrary&) = delete;
  CQrLibrary& operator=(const CQrLibrary&) = delete;

  // Loads `folder`/libQRGenerator.so and looks up its export. False when either failed
  // (the reason is in Error()).
  bool Load(const std::string& folder);
  bool Loaded() const { return generate_ != nullptr; }
  const std::string& Error() const { return error_; }
  // QRGenerate(text, path, size): 0 when the bitmap was written, the library's code
  // otherwise, kMissing without the library.
  int Generate(const std::string& text, const std::string& path, int size) const;

 private:
  void* module_ = nullptr;
  int (*generate_)(const char*, const char*, int) = nullptr;
  std::string error_;
};
