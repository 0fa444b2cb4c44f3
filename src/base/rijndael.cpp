/*
 * Implements Rijndael for key and block sizes of 16, 24 or 32 bytes in ECB or CBC mode, plus an
 * AES-256-CBC helper that returns base64. The S-boxes and the four round tables of each direction
 * are built at compile time from GF(2^8) arithmetic. MakeKey must succeed before any cipher call:
 * it expands the key into the encryption and decryption round keys, copies the initial chain block
 * and sets the flag that CheckReady tests. Encrypt and Decrypt process the data one block at a
 * time. In CBC mode they update m_chain, so consecutive calls continue one chain.
 */
#include "base/rijndael.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "core/log.h"

namespace {

using Table = std::array<std::uint32_t, 256>;

// Multiplies by x in GF(2^8) and reduces by the AES polynomial when the top bit shifts out, e.g.
// 0x80 gives 0x1B.
constexpr std::uint8_t XTime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication: for each set bit of b, the current multiple of a is XORed in, e.g.
// Mul(0x57, 0x13) = 0xFE.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (; b != 0; b >>= 1, a = XTime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// S-box: multiplicative inverse in GF(2^8) followed by the affine map; inverses through powers of 3.
constexpr std::array<std::uint8_t, 256> MakeSBox() {
  std::array<std::uint8_t, 256> exp{}, log{};
  std::uint8_t p = 1;
  // 3 generates the multiplicative group, so p ^ XTime(p), which is 3p, visits all 255 non-zero
  // elements once and fills exp and log as inverse tables.
  for (int i = 0; i < 255; ++i) {
    exp[i] = p;
    log[p] = static_cast<std::uint8_t>(i);
    p = static_cast<std::uint8_t>(p ^ XTime(p));
  }
  std::array<std::uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // The inverse of x is 3^(255 - log x). Zero has no inverse and maps to 0, which makes S(0) =
    // 0x63.
    const std::uint8_t inverse = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    box[x] = static_cast<std::uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                       Rotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<std::uint8_t, 256> kS = MakeSBox();

constexpr std::array<std::uint8_t, 256> MakeInverseSBox() {
  std::array<std::uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) box[kS[x]] = static_cast<std::uint8_t>(x);
  return box;
}

constexpr std::array<std::uint8_t, 256> kSi = MakeInverseSBox();

constexpr std::uint32_t Word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
}

constexpr std::uint32_t Rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Round tables: S-box (or inverse S-box) combined with one column of (Inv)MixColumns; tables 1-3 are
// byte rotations of table 0.
constexpr std::array<Table, 4> MakeTables(bool inverse) {
  std::array<Table, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = inverse ? kSi[x] : kS[x];
    // A forward entry is the MixColumns column (2s, s, s, 3s); an inverse entry uses 14, 9, 13 and
    // 11. Rotating right by 8k bits gives the table for the byte in row k.
    t[0][x] = inverse ? Word(Mul(s, 14), Mul(s, 9), Mul(s, 13), Mul(s, 11)) : Word(Mul(s, 2), s, s, Mul(s, 3));
    for (int k = 1; k < 4; ++k) t[k][x] = Rotr32(t[0][x], 8 * k);
  }
  return t;
}

constexpr std::array<Table, 4> kTe = MakeTables(false);
constexpr std::array<Table, 4> kTd = MakeTables(true);

inline std::uint8_t Byte(std::uint32_t w, int row) { return static_cast<std::uint8_t>(w >> (24 - 8 * row)); }

inline std::uint32_t LoadBe32(const unsigned char* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void StoreBe32(unsigned char* p, std::uint32_t w) {
  for (int row = 0; row < 4; ++row) p[row] = Byte(w, row);
}

// Left rotation of row r (1 to 3) in ShiftRows, by number of columns.
constexpr int kShift[3][3] = {{1, 2, 3}, {1, 2, 3}, {1, 3, 4}};  // 4, 6 and 8 columns

// Any column count other than 4 or 6 takes the 8-column shifts.
const int* ShiftsFor(int columns) { return kShift[columns == 4 ? 0 : columns == 6 ? 1 : 2]; }

bool ValidLength(int bytes) { return bytes == 16 || bytes == 24 || bytes == 32; }

void LogError(const char* text) { LOG(WARNING) << "CRijndael: " << text; }

}  // namespace

bool CRijndael::MakeKey(const unsigned char* key, const unsigned char* chain, int keyLength, int blockSize) {
  if (key == nullptr || !ValidLength(keyLength)) {
    LogError("Incorrect Key Length");
    return false;
  }
  if (chain == nullptr || !ValidLength(blockSize)) {
    LogError("Incorrect Block Size");
    return false;
  }
  m_keyLength = keyLength;
  m_blockSize = blockSize;
  std::memcpy(m_chain, chain, blockSize);

  const int nk = keyLength / 4;
  const int nb = blockSize / 4;
  // 10, 12 or 14 rounds for 4, 6 or 8 words in the larger of key and block.
  m_rounds = std::max(nk, nb) + 6;
  const int total = nb * (m_rounds + 1);

  std::uint32_t w[(kMaxRounds + 1) * kMaxBlockWords];
  for (int i = 0; i < nk; ++i) w[i] = LoadBe32(key + 4 * i);
  std::uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = w[i - 1];
    // Every nk-th word takes RotWord, SubWord and the round constant, which doubles each time (1,
    // 2, 4, ..., 0x80, 0x1B). With 8-word keys, the word at i mod 8 = 4 takes SubWord alone.
    if (i % nk == 0) {
      t = Word(kS[Byte(t, 1)], kS[Byte(t, 2)], kS[Byte(t, 3)], kS[Byte(t, 0)]) ^ (std::uint32_t{rcon} << 24);
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      t = Word(kS[Byte(t, 0)], kS[Byte(t, 1)], kS[Byte(t, 2)], kS[Byte(t, 3)]);
    }
    w[i] = w[i - nk] ^ t;
  }
  for (int r = 0; r <= m_rounds; ++r) {
    for (int j = 0; j < nb; ++j) {
      m_Ke[r][j] = w[r * nb + j];
      // Decryption keys are the encryption schedule in reverse round order. kTd applied to kS of a
      // byte leaves only InvMixColumns, because the S-box cancels the inverse S-box built into
      // kTd.
      const std::uint32_t k = w[(m_rounds - r) * nb + j];
      // Inner decryption round keys get InvMixColumns so that decryption mirrors encryption's shape.
      m_Kd[r][j] = (r == 0 || r == m_rounds)
                       ? k
                       : kTd[0][kS[Byte(k, 0)]] ^ kTd[1][kS[Byte(k, 1)]] ^ kTd[2][kS[Byte(k, 2)]] ^
                             kTd[3][kS[Byte(k, 3)]];
    }
  }
  m_keySet = true;
  return true;
}

bool CRijndael::EncryptBlock(const unsigned char* in, unsigned char* out) {
  if (!CheckReady(static_cast<std::size_t>(m_blockSize))) return false;
  const int nb = m_blockSize / 4;
  const int* shift = ShiftsFor(nb);
  std::uint32_t s[kMaxBlockWords], t[kMaxBlockWords];
  for (int j = 0; j < nb; ++j) s[j] = LoadBe32(in + 4 * j) ^ m_Ke[0][j];
  for (int r = 1; r < m_rounds; ++r) {
    for (int j = 0; j < nb; ++j) {
      // Reading row k from column (j + shift) mod nb performs ShiftRows. Each lookup then does
      // SubBytes and MixColumns for one byte, and the XOR with m_Ke adds the round key.
      t[j] = kTe[0][Byte(s[j], 0)] ^ kTe[1][Byte(s[(j + shift[0]) % nb], 1)] ^
             kTe[2][Byte(s[(j + shift[1]) % nb], 2)] ^ kTe[3][Byte(s[(j + shift[2]) % nb], 3)] ^ m_Ke[r][j];
    }
    std::memcpy(s, t, sizeof(std::uint32_t) * nb);
  }
  // The last round has no MixColumns, so it uses the bare S-box.
  for (int j = 0; j < nb; ++j) {
    const std::uint32_t w = Word(kS[Byte(s[j], 0)], kS[Byte(s[(j + shift[0]) % nb], 1)],
                                 kS[Byte(s[(j + shift[1]) % nb], 2)], kS[Byte(s[(j + shift[2]) % nb], 3)]);
    StoreBe32(out + 4 * j, w ^ m_Ke[m_rounds][j]);
  }
  return true;
}

bool CRijndael::DecryptBlock(const unsigned char* in, unsigned char* out) {
  if (!CheckReady(static_cast<std::size_t>(m_blockSize))) return false;
  const int nb = m_blockSize / 4;
  const int* shift = ShiftsFor(nb);
  std::uint32_t s[kMaxBlockWords], t[kMaxBlockWords];
  for (int j = 0; j < nb; ++j) s[j] = LoadBe32(in + 4 * j) ^ m_Kd[0][j];
  for (int r = 1; r < m_rounds; ++r) {
    for (int j = 0; j < nb; ++j) {
      // Inverse ShiftRows rotates right, hence j + nb - shift.
      t[j] = kTd[0][Byte(s[j], 0)] ^ kTd[1][Byte(s[(j + nb - shift[0]) % nb], 1)] ^
             kTd[2][Byte(s[(j + nb - shift[1]) % nb], 2)] ^ kTd[3][Byte(s[(j + nb - shift[2]) % nb], 3)] ^
             m_Kd[r][j];
    }
    std::memcpy(s, t, sizeof(std::uint32_t) * nb);
  }
  for (int j = 0; j < nb; ++j) {
    const std::uint32_t w =
        Word(kSi[Byte(s[j], 0)], kSi[Byte(s[(j + nb - shift[0]) % nb], 1)],
             kSi[Byte(s[(j + nb - shift[1]) % nb], 2)], kSi[Byte(s[(j + nb - shift[2]) % nb], 3)]);
    StoreBe32(out + 4 * j, w ^ m_Kd[m_rounds][j]);
  }
  return true;
}

bool CRijndael::CheckReady(std::size_t length) const {
  if (!m_keySet) {
    LogError("Object not Initialized");
    return false;
  }
  // Zero length fails too. The block functions pass exactly one block, so they also fail until
  // MakeKey has succeeded.
  if (length == 0 || length % static_cast<std::size_t>(m_blockSize) != 0) {
    LogError("Data not multiple of Block Size");
    return false;
  }
  return true;
}

bool CRijndael::Encrypt(const unsigned char* in, unsigned char* out, std::size_t length, Mode mode) {
  if (!CheckReady(length)) return false;
  const std::size_t block = static_cast<std::size_t>(m_blockSize);
  // 32 bytes hold the largest block size.
  unsigned char work[32];
  for (std::size_t offset = 0; offset < length; offset += block) {
    if (mode == CBC) {
      // The plaintext is XORed with the previous ciphertext block, and the result becomes the new
      // chain, so the last ciphertext block stays in m_chain for the next call.
      for (std::size_t i = 0; i < block; ++i) work[i] = in[offset + i] ^ m_chain[i];
      EncryptBlock(work, m_chain);
      std::memcpy(out + offset, m_chain, block);
    } else {
      EncryptBlock(in + offset, out + offset);
    }
  }
  return true;
}

bool CRijndael::Decrypt(const unsigned char* in, unsigned char* out, std::size_t length, Mode mode) {
  if (!CheckReady(length)) return false;
  const std::size_t block = static_cast<std::size_t>(m_blockSize);
  unsigned char work[32];
  for (std::size_t offset = 0; offset < length; offset += block) {
    if (mode == CBC) {
      unsigned char cipher[32];
      std::memcpy(cipher, in + offset, block);  // in and out may be the same buffer
      DecryptBlock(cipher, work);
      for (std::size_t i = 0; i < block; ++i) out[offset + i] = work[i] ^ m_chain[i];
      // The chain moves to this ciphertext block, which was copied before out could overwrite it.
      std::memcpy(m_chain, cipher, block);
    } else {
      DecryptBlock(in + offset, out + offset);
    }
  }
  return true;
}

std::string AesEncryptToBase64(std::string text, const std::string& trackingKey) {
  constexpr std::size_t kBlock = 16;
  if (trackingKey.size() != kBlock) {
    LOG(WARNING) << "AesEncryptToBase64: the tracking key must be 16 bytes long, got " << trackingKey.size();
    return {};
  }
  // Keeps the padded length and its base64 text within int: padding adds at most 16 bytes, and
  // base64 grows the length by 4/3.
  if (text.size() > static_cast<std::size_t>(INT32_MAX) / 4 * 3 - kBlock) {
    LOG(WARNING) << "AesEncryptToBase64: text too long (" << text.size() << " bytes)";
    return {};
  }
  const std::size_t whole = text.size() / kBlock * kBlock;
  const std::size_t padded = whole + kBlock;  // always longer than the text: 1 to 16 bytes of padding
  // Each padding byte holds the padding length in PKCS#7 style, e.g. 20 bytes of text give 32
  // bytes ending in 12 bytes of 0x0C, and 16 bytes give 32 ending in 16 bytes of 0x10.
  const auto pad = static_cast<unsigned char>(padded - text.size());
  std::vector<unsigned char> buffer(padded, pad);
  std::memcpy(buffer.data(), text.data(), text.size());

  // The 16-byte tracking key repeated twice forms the 32-byte key, and the key itself is the
  // initial chain block.
  const std::string key = trackingKey + trackingKey;
  CRijndael aes;
  // Encrypts in place; the buffer is a whole number of 16-byte blocks, so Encrypt's length check
  // passes.
  if (!aes.MakeKey(reinterpret_cast<const unsigned char*>(key.data()),
                   reinterpret_cast<const unsigned char*>(trackingKey.data()), 32, 16) ||
      !aes.Encrypt(buffer.data(), buffer.data(), padded, CRijndael::CBC)) {
    return {};
  }
  return Base64EncodeBytes(buffer.data(), static_cast<int>(padded));
}
