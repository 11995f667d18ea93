// Writes small real PDF files with MuPDF for the content tests and the PDF benchmark:
// pages of a given size in points, each with a content stream of its own.
#pragma once
#include <string>
#include <vector>

namespace testpdf {

struct Page {
  float width = 595;
  float height = 842;
  // PDF content operators; "/F1" is Helvetica and "/Im1" the page's picture, if any.
  std::string content;
  // A picture of this many pixels square made for the page (0: none).
  int imageSize = 0;
};

struct Options {
  // With a user password the file cannot be read without it.
  std::string userPassword;
  std::string ownerPassword;
};

// False with the reason in `error`.
bool Write(const std::string& path, const std::vector<Page>& pages, const Options& options = {},
           std::string* error = nullptr);

// A page with a coloured block in the top-left quarter and its number as text.
Page NumberedPage(float width, float height, int number);
// A slide: a title, a few lines of text, shapes and every fifth one a picture.
Page SlidePage(float width, float height, int number);

}  // namespace testpdf
