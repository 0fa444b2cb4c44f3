/*
 * Tests CRijndael on known-answer blocks for keys and blocks of 16, 24 and 32 bytes. It also
 * checks the round count, CBC vectors including chaining across calls and in-place decryption, and
 * refusals that write nothing. AesEncryptToBase64 is checked against fixed outputs and by
 * decrypting with DecryptReport, which strips PKCS#7 padding.
 */
#include "base/rijndael.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"

namespace {

// Reads two hex digits at a time and drops an odd trailing digit. std::stoi throws if a pair is
// not hex.
std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes lower-case digits so the result compares directly with the vectors.
std::string ToHex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

struct BlockVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix C (AES-128/192/256), and the Rijndael reference example vectors for 16-, 24- and
// 32-byte blocks with 16-, 24- and 32-byte keys.
const BlockVector kBlockVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5", "3243f6a8885a308d313198a2e0370734",
     "f9fb29aefc384a250340d833b87ebc00"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe", "3243f6a8885a308d313198a2e0370734",
     "1a6e6c2c662e7da6501ffb62bc9e93f3"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
     "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d", "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2"},
    {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
     "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
     "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a"},
};

TEST(CRijndael, KnownAnswerBlocks) {
  for (const auto& v : kBlockVectors) {
    const auto key = FromHex(v.key), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    // MakeKey needs a chain as long as the block. The block length is the plaintext size, so the
    // last vectors use 24- and 32-byte blocks.
    const std::vector<unsigned char> zeroChain(plain.size(), 0);
    CRijndael aes;
    ASSERT_TRUE(aes.MakeKey(key.data(), zeroChain.data(), static_cast<int>(key.size()),
                            static_cast<int>(plain.size())));
    std::vector<unsigned char> out(plain.size());
    ASSERT_TRUE(aes.EncryptBlock(plain.data(), out.data()));
    EXPECT_EQ(ToHex(out), v.cipher) << "key " << v.key << " block " << plain.size();
    // The cipher vector is decrypted on its own, not the output just produced, so encryption and
    // decryption are checked separately.
    ASSERT_TRUE(aes.DecryptBlock(cipher.data(), out.data()));
    EXPECT_EQ(ToHex(out), v.plain) << "key " << v.key << " block " << plain.size();
  }
}

TEST(CRijndael, RoundsFollowKeyAndBlockSize) {
  const unsigned char bytes[32] = {};
  // Each entry is {key bytes, block bytes, rounds}. The rounds are the larger of the key and block
  // sizes in 4-byte words, plus 6. For example, 16/16 gives 4 + 6 = 10, 16/24 gives 6 + 6 = 12,
  // and 32/24 gives 8 + 6 = 14.
  const int cases[][3] = {{16, 16, 10}, {24, 16, 12}, {32, 16, 14}, {16, 24, 12}, {16, 32, 14}, {32, 24, 14}};
  for (const auto& c : cases) {
    CRijndael aes;
    ASSERT_TRUE(aes.MakeKey(bytes, bytes, c[0], c[1]));
    EXPECT_EQ(aes.GetRounds(), c[2]) << c[0] << "/" << c[1];
  }
}

// NIST SP 800-38A, F.2.1 to F.2.6.
TEST(CRijndael, CbcVectors) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  // Four 16-byte blocks, encrypted under 16-, 24- and 32-byte keys with the same chain.
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const std::pair<std::string, std::string> cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& [keyHex, cipherHex] : cases) {
    const auto key = FromHex(keyHex), chain = FromHex(iv), p = FromHex(plain), c = FromHex(cipherHex);
    const int keyLength = static_cast<int>(key.size());

    CRijndael encryptor;
    ASSERT_TRUE(encryptor.MakeKey(key.data(), chain.data(), keyLength, 16));
    std::vector<unsigned char> out(p.size());
    ASSERT_TRUE(encryptor.Encrypt(p.data(), out.data(), p.size(), CRijndael::CBC));
    EXPECT_EQ(ToHex(out), cipherHex) << keyLength;

    // The chain carries over between calls: two calls of two blocks give the same cipher text.
    CRijndael split;
    ASSERT_TRUE(split.MakeKey(key.data(), chain.data(), keyLength, 16));
    // The second call must continue from the last cipher block of the first call, not from the
    // starting chain.
    ASSERT_TRUE(split.Encrypt(p.data(), out.data(), 32, CRijndael::CBC));
    ASSERT_TRUE(split.Encrypt(p.data() + 32, out.data() + 32, 32, CRijndael::CBC));
    EXPECT_EQ(ToHex(out), cipherHex) << keyLength;

    CRijndael decryptor;
    ASSERT_TRUE(decryptor.MakeKey(key.data(), chain.data(), keyLength, 16));
    out = c;
    // Input and output are the same buffer.
    ASSERT_TRUE(decryptor.Decrypt(out.data(), out.data(), out.size(), CRijndael::CBC));  // in place
    EXPECT_EQ(ToHex(out), plain) << keyLength;
  }
}

TEST(CRijndael, RefusesUseWithoutKeyAndPartialBlocks) {
  const unsigned char in[32] = {1, 2, 3};
  unsigned char out[32] = {};
  CRijndael fresh;
  EXPECT_FALSE(fresh.Encrypt(in, out, 16, CRijndael::CBC));
  EXPECT_FALSE(fresh.EncryptBlock(in, out));
  EXPECT_FALSE(fresh.Decrypt(in, out, 16, CRijndael::CBC));

  CRijndael aes;
  // A 20-byte key and an 8-byte block are both refused.
  EXPECT_FALSE(aes.MakeKey(in, in, 20, 16));
  EXPECT_FALSE(aes.MakeKey(in, in, 16, 8));
  // This call uses the default mode and is still refused, because the refused MakeKey calls left
  // no key.
  EXPECT_FALSE(aes.Encrypt(in, out, 16)) << "a refused key leaves the object without one";
  ASSERT_TRUE(aes.MakeKey(in, in, 16, 16));
  // Zero length and lengths that are not a multiple of 16 are all refused. The loop below shows
  // that out stays all zero.
  EXPECT_FALSE(aes.Encrypt(in, out, 0, CRijndael::CBC));
  EXPECT_FALSE(aes.Encrypt(in, out, 15, CRijndael::CBC));
  EXPECT_FALSE(aes.Decrypt(in, out, 17, CRijndael::CBC));
  for (unsigned char b : out) ASSERT_EQ(b, 0) << "nothing written on refusal";
}

// Undoes AesEncryptToBase64 the way the tracking service does.
std::string DecryptReport(const std::string& base64, const std::string& key) {
  std::string cipher;
  // Cipher text that is empty or not whole blocks returns a marker string that no test text
  // equals, so a mismatch shows up in the comparison.
  if (!Base64Decode(base64, &cipher) || cipher.empty() || cipher.size() % 16 != 0) return "<bad base64>";
  // The 16-byte key is doubled to a 32-byte AES-256 key, and the same 16 bytes serve as the CBC
  // chain.
  const std::string fullKey = key + key;
  CRijndael aes;
  aes.MakeKey(reinterpret_cast<const unsigned char*>(fullKey.data()),
              reinterpret_cast<const unsigned char*>(key.data()), 32, 16);
  std::vector<unsigned char> plain(cipher.size());
  aes.Decrypt(reinterpret_cast<const unsigned char*>(cipher.data()), plain.data(), plain.size(), CRijndael::CBC);
  // PKCS#7 puts the pad length n, from 1 to 16, in each of the last n bytes. All of them are
  // checked before they are cut off.
  const unsigned pad = plain.back();
  if (pad < 1 || pad > 16) return "<bad padding>";
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i) {
    if (plain[i] != pad) return "<bad padding>";
  }
  return std::string(plain.begin(), plain.end() - pad);
}

TEST(AesEncryptToBase64, MatchesAes256CbcWithPkcs7) {
  const std::string key = "0123456789abcdef";
  // Reference values from an independent AES-256-CBC implementation with PKCS#7 padding.
  EXPECT_EQ(AesEncryptToBase64("", key), "OK6Do+3SKnHs8pZTnd9zIA==");
  EXPECT_EQ(AesEncryptToBase64("{\"event\":\"launch\"}", key), "WD4n6bqU6iK1tHCQK5avrFqjSa0iAASqHqu9nK+4NFs=");
  EXPECT_EQ(AesEncryptToBase64("0123456789ABCDEF", key), "6JYEWSysaO9MBcHEhg3OjM77eONzSN3hz4hKxZB1gPo=");
}

TEST(AesEncryptToBase64, PadsEveryLengthAndDecryptsBack) {
  const std::string key = "K3y-of_16_chars!";
  std::string text;
  for (int length = 0; length <= 48; ++length) {
    const std::string encrypted = AesEncryptToBase64(text, key);
    // Padding always adds 1 to 16 bytes, so the output is length/16 + 1 blocks. For example, 16
    // bytes of text become 2 blocks, which is 32 bytes or (32+2)/3*4 = 44 base64 characters.
    const std::size_t blocks = static_cast<std::size_t>(length) / 16 + 1;
    EXPECT_EQ(encrypted.size(), (blocks * 16 + 2) / 3 * 4) << length;
    EXPECT_EQ(DecryptReport(encrypted, key), text) << length;
    EXPECT_EQ(AesEncryptToBase64(text, key), encrypted) << "fixed key and chain give a fixed result";
    text.push_back(static_cast<char>('a' + length % 26));
  }
  // Empty text pads to one 16-byte block, which is 24 base64 characters. The last two are "==".
  EXPECT_EQ(AesEncryptToBase64("", key).substr(22), "==");
}

TEST(AesEncryptToBase64, RefusesAKeyThatIsNot16Bytes) {
  // Keys of 0, 5 and 32 bytes all give empty text, not an error value.
  EXPECT_EQ(AesEncryptToBase64("{}", ""), "");
  EXPECT_EQ(AesEncryptToBase64("{}", "short"), "");
  EXPECT_EQ(AesEncryptToBase64("{}", std::string(32, 'k')), "");
}

}  // namespace
