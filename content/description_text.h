// The description text of the lecture as the stage label shows it.
#pragma once
#include <string>

// The part of an editor's HTML that is the description: from the first "<p>" up to the
// editor's trailing marker "<!-- pkEditor" (empty when the marker comes first). Without
// either of the two the text is returned whole.
std::string TrimDescription(const std::string& html);
