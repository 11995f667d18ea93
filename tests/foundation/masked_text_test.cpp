/*
 * Pins the exact output of three masking functions: MaskedSecret for one value, MaskedUrl for the
 * query values and password of an address, and MaskedUrlsIn for addresses within other text. In
 * the expected strings a hidden character becomes one asterisk and the last two stay, so the
 * length of a value remains visible.
 */
#include "platform/os/masked_text.h"

#include <gtest/gtest.h>

TEST(MaskedText, SecretsKeepTheirLastTwoCharacters) {
  struct Case {
    const char* name;
    const char* secret;
    const char* kept;
    const char* shown;
  };
  for (const Case& c : {
           Case{"a long key", "s3cr3tkey", "", "*******ey"},
           Case{"two characters stay whole", "ab", "", "ab"},
           Case{"empty", "", "", ""},
           Case{"multi-byte characters masked whole", "码直播", "", "*直播"},
           Case{"kept characters stay and do not count", "12/34/", "/", "**/34/"},
       }) {
    EXPECT_EQ(os::MaskedSecret(c.secret, c.kept), c.shown) << c.name;
  }
}

TEST(MaskedText, AddressesLoseTheirQueryValuesAndPassword) {
  struct Case {
    const char* name;
    const char* url;
    const char* shown;
  };
  // The query ends at '#', so uid=12345678 becomes six asterisks and 78 while the fragment is left
  // alone. A query part without '=' is treated as a value as a whole: "tokenvalue" has ten
  // characters and shows eight asterisks and "ue".
  for (const Case& c : {
           Case{"a publish key", "rtmp://127.0.0.1:1935/live/mtg58?k=abcdef123",
                "rtmp://127.0.0.1:1935/live/mtg58?k=*******23"},
           Case{"every value, names readable",
                "rtmp://h/live/s?auth_key=1700000000-0-0-0123456789abcdef&txSecret=zzzzzz",
                "rtmp://h/live/s?auth_key=*****************************ef&txSecret=****zz"},
           Case{"a bare token in the query", "rtmp://h/app/s?tokenvalue",
                "rtmp://h/app/s?********ue"},
           Case{"a password in the user part", "rtmp://user:hunter22@h:1935/app/s",
                "rtmp://user:******22@h:1935/app/s"},
           Case{"the fragment stays", "http://h/p?uid=12345678#/liveComment/x",
                "http://h/p?uid=******78#/liveComment/x"},
           Case{"no query: unchanged", "rtmp://127.0.0.1/live/mtg58",
                "rtmp://127.0.0.1/live/mtg58"},
           Case{"an empty value and a trailing '&'", "rtmp://h/a/s?k=&", "rtmp://h/a/s?k=&"},
       }) {
    EXPECT_EQ(os::MaskedUrl(c.url), c.shown) << c.name;
  }
}

TEST(MaskedText, AddressesInsideFreeTextAreMasked) {
  // The closing quote has to end the address. Taken as part of the value, it would be one of the
  // two characters left readable.
  EXPECT_EQ(os::MaskedUrlsIn("Cannot open 'rtmp://h/live/s?k=abcdef123': refused"),
            "Cannot open 'rtmp://h/live/s?k=*******23': refused");
  EXPECT_EQ(os::MaskedUrlsIn("two: http://a/?x=123456 and rtmps://b/c?y=987654\n"),
            "two: http://a/?x=****56 and rtmps://b/c?y=****54\n");
}
