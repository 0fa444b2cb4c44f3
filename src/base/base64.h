// Base64 of RFC 4648 section 4 (A-Z a-z 0-9 + /, "=" padding), without line breaks. Decoding is
// strict: any character outside the alphabet, white space included, fails the whole text.
#pragma once

#include <string>

// The base64 text of length bytes; empty for a length of 0 or below.
std::string Base64EncodeBytes(const unsigned char* data, int length);

// Writes the base64 characters of length bytes into out (no terminator; room for 4 * ceil(length / 3)
// characters needed) and their number into *outLength.
void Base64Encode(char* out, int* outLength, const unsigned char* data, int length);

// True with the decoded bytes in *out; false, with *out untouched, for text that is not strict base64.
// An empty text gives true and empty output.
bool Base64Decode(const std::string& text, std::string* out);

// Decodes length characters into out (room for (length / 4) * 3 + 2 bytes needed); returns the number
// of bytes written, or -1 for text that is not strict base64.
int Base64DecodeRaw(unsigned char* out, const char* text, int length);
