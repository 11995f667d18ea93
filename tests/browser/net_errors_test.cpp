// Reading why a load failed from the document the engine showed.
#include "platform/cef/net_errors.h"

#include <gtest/gtest.h>

namespace {

using brvcef::FailedLoad;

// Each row gives one page text to ReadFailedLoad and pins all three fields of the result, so
// another page wording needs only another row.
TEST(NetErrors, FailedLoadsAreReadFromTheDocument) {
  struct Case {
    const char* text;
    FailedLoad::Kind kind;
    // The engine's negative number, not the HTTP status: the "HTTP ERROR 404" row expects -379.
    // The unfamiliar ERR_SOMETHING_NEW still counts as an error, with -2, and a server's own
    // document gives 0.
    int code;
    // Blank text expects ERR_ABORTED although it holds no name to read; a server document expects
    // an empty name.
    const char* name;
  } cases[] = {
      {"This site can’t be reached\n127.0.0.1 refused to connect.\nERR_CONNECTION_REFUSED\nReload",
       FailedLoad::Kind::Error, -102, "ERR_CONNECTION_REFUSED"},
      {"This page isn’t working\nERR_EMPTY_RESPONSE", FailedLoad::Kind::Error, -324,
       "ERR_EMPTY_RESPONSE"},
      {"The webpage at http://127.0.0.1:1/ might be down\n\nERR_UNSAFE_PORT\n",
       FailedLoad::Kind::Error, -312, "ERR_UNSAFE_PORT"},
      {"No webpage was found\nHTTP ERROR 404\nReload", FailedLoad::Kind::Error, -379,
       "ERR_HTTP_RESPONSE_CODE_FAILURE"},
      {"Something\nERR_SOMETHING_NEW\n", FailedLoad::Kind::Error, -2, "ERR_SOMETHING_NEW"},
      {"", FailedLoad::Kind::Aborted, -3, "ERR_ABORTED"},
      {" \n ", FailedLoad::Kind::Aborted, -3, "ERR_ABORTED"},
      {"Error response\nError code: 404\nMessage: File not found.",
       FailedLoad::Kind::ServerDocument, 0, ""},
      // A name inside a sentence is the server's text, not the engine's error line.
      {"Our FAQ explains ERR_CONNECTION_REFUSED in detail", FailedLoad::Kind::ServerDocument, 0,
       ""},
  };
  for (const Case& c : cases) {
    FailedLoad f = brvcef::ReadFailedLoad(c.text);
    // EXPECT, unlike ASSERT, lets the later rows run after a mismatch; the streamed text shows
    // which row failed.
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.code, c.code) << c.text;
    EXPECT_EQ(f.name, c.name) << c.text;
  }
}

}  // namespace
