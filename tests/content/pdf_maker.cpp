/*
 * Builds small PDF documents in memory with MuPDF and saves them, optionally encrypted, for tests
 * that need real files with known pages. NumberedPage and SlidePage only compose page
 * descriptions, a size plus a string of PDF drawing operators; Write turns a list of them into a
 * file. The operators refer to a font "F1" and a picture "Im1", and Write supplies these names in
 * each page's resources, the picture only when the page asks for one. Texts and pictures are
 * computed from the page number, so the same call draws the same pages on each run.
 */
#include "tests/content/pdf_maker.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace testpdf {
namespace {

// The caller owns the returned image and has to drop it. The seed is the page number, so each
// page's picture has its own noise and its own shade of blue.
fz_image* MakePicture(fz_context* ctx, int size, int seed) {
  fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), size, size, nullptr, 0);
  unsigned char* s = fz_pixmap_samples(ctx, pix);
  unsigned state = 12345u + static_cast<unsigned>(seed);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Unsigned arithmetic wraps by definition, which makes the noise repeatable on each platform
      // with 32-bit unsigned.
      state = state * 1103515245u + 12345u;
      // Bits 16 to 20 give 0 to 31. Added to the gradient they can pass 255 and wrap: 254 + 31 =
      // 285 is stored as 29.
      int noise = static_cast<int>((state >> 16) & 31);
      unsigned char* p = s + (y * size + x) * 3;
      p[0] = static_cast<unsigned char>((x * 255 / size + noise) & 255);
      p[1] = static_cast<unsigned char>((y * 255 / size + noise) & 255);
      p[2] = static_cast<unsigned char>(((x + y) * 127 / size + seed * 40) & 255);
    }
  // The image keeps a reference of its own to the pixmap, so ours can be dropped right away.
  fz_image* image = fz_new_image_from_pixmap(ctx, pix, nullptr);
  fz_drop_pixmap(ctx, pix);
  return image;
}

}  // namespace

bool Write(const std::string& path, const std::vector<Page>& pages, const Options& options,
           std::string* error) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return false;
  pdf_document* doc = nullptr;
  fz_font* font = nullptr;
  bool ok = true;
  // MuPDF errors leave fz_try by longjmp. Without fz_var the values assigned inside the block
  // could be lost, and the cleanup would drop the wrong pointers.
  fz_var(doc);
  fz_var(font);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    pdf_obj* fontRef = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    int number = 0;
    for (const Page& page : pages) {
      ++number;
      pdf_obj* resources = pdf_new_dict(ctx, doc, 2);
      pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
      // This call takes a reference of its own, so one font object serves all the pages and is
      // dropped after the loop. The picture goes in with the dropping variant, which uses up our
      // reference.
      pdf_dict_puts(ctx, fonts, "F1", fontRef);
      if (page.imageSize > 0) {
        fz_image* image = MakePicture(ctx, page.imageSize, number);
        pdf_obj* imageRef = pdf_add_image(ctx, doc, image);
        fz_drop_image(ctx, image);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobjects, "Im1", imageRef);
      }
      fz_buffer* contents = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(page.content.data()), page.content.size());
      pdf_obj* pageObj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, page.width, page.height), 0,
                                      resources, contents);
      // Adding a page only creates its object; this puts it into the page tree, and -1 means at
      // the end.
      pdf_insert_page(ctx, doc, -1, pageObj);
      pdf_drop_obj(ctx, pageObj);
      fz_drop_buffer(ctx, contents);
      pdf_drop_obj(ctx, resources);
    }
    pdf_drop_obj(ctx, fontRef);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    // Either password switches the encryption on. With an owner password alone the user password
    // stays empty, and the file opens without asking.
    if (!options.userPassword.empty() || !options.ownerPassword.empty()) {
      opts.do_encrypt = PDF_ENCRYPT_AES_256;
      std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", options.userPassword.c_str());
      std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s",
                    options.ownerPassword.empty() ? "owner" : options.ownerPassword.c_str());
      opts.permissions = -1;
    }
    pdf_save_document(ctx, doc, path.c_str(), &opts);
  }
  fz_always(ctx) {
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    // The message belongs to the context, so it is copied before the context is dropped below.
    if (error) *error = fz_caught_message(ctx);
    ok = false;
  }
  fz_drop_context(ctx);
  return ok;
}

// PDF coordinates start at the bottom left, so a block from half the height upwards is at the top.
// For 595 x 842 it starts at (0, 421) and is 297.5 x 421. The text starts at 55% of the width and
// 25% of the height, clear of the block.
Page NumberedPage(float width, float height, int number) {
  char content[512];
  std::snprintf(content, sizeof content,
                "0.9 0.1 0.1 rg 0 %.2f %.2f %.2f re f\n"
                "0 0 0 rg BT /F1 %.1f Tf %.2f %.2f Td (Page %d) Tj ET\n",
                height / 2, width / 2, height / 2, height / 10, width * 0.55, height * 0.25,
                number);
  return Page{width, height, content, 0};
}

Page SlidePage(float width, float height, int number) {
  std::string c;
  char line[512];
  std::snprintf(line, sizeof line, "0.12 0.2 0.4 rg 0 %.2f %.2f %.2f re f\n", height * 0.85, width,
                height * 0.15);
  c += line;
  std::snprintf(line, sizeof line,
                "1 1 1 rg BT /F1 %.1f Tf %.2f %.2f Td (Lecture slide %d) Tj ET\n", height * 0.07,
                width * 0.05, height * 0.89, number);
  c += line;
  for (int i = 0; i < 6; ++i) {
    std::snprintf(line, sizeof line,
                  "0.15 0.15 0.15 rg BT /F1 %.1f Tf %.2f %.2f Td (- Finding %d.%d: dose %d mg, "
                  "response rate %d%%, p < 0.0%d) Tj ET\n",
                  height * 0.04, width * 0.07, height * (0.72 - i * 0.09), number, i + 1,
                  10 + (number * 7 + i) % 90, 20 + (number * 13 + i * 7) % 70, 1 + i % 5);
    c += line;
  }
  std::snprintf(line, sizeof line,
                "0.2 0.6 0.3 rg %.2f %.2f %.2f %.2f re f\n0.9 0.5 0.1 RG 4 w %.2f %.2f m %.2f "
                "%.2f l %.2f %.2f l S\n",
                width * 0.7, height * 0.1, width * 0.04, height * (0.1 + (number % 5) * 0.05),
                width * 0.6, height * 0.1, width * 0.75, height * 0.4, width * 0.95, height * 0.3);
  c += line;
  // The size goes back with the page as well as into the drawing below, so "Im1" is used only on
  // pages for which Write makes a picture.
  int imageSize = number % 5 == 0 ? 256 : 0;
  if (imageSize) {
    std::snprintf(line, sizeof line, "q %.2f 0 0 %.2f %.2f %.2f cm /Im1 Do Q\n", width * 0.3,
                  height * 0.4, width * 0.62, height * 0.4);
    c += line;
  }
  return Page{width, height, c, imageSize};
}

}  // namespace testpdf
