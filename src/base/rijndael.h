// Rijndael block cipher (FIPS-197 AES for 16-byte blocks) with 16-, 24- or 32-byte keys and blocks,
// in ECB or CBC mode, and the encryption of tracking report bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CRijndael {
 public:
  enum Mode { ECB = 0, CBC = 1 };

  CRijndael() = default;
  virtual ~CRijndael() = default;

  // Makes both key schedules and sets the chain block (keyLength and blockSize each 16, 24 or 32 bytes;
  // chain holds blockSize bytes). False, with the error logged, for any other length.
  bool MakeKey(const unsigned char* key, const unsigned char* chain, int keyLength = 16, int blockSize = 16);

  // One block. False ("Object not Initialized") before a key was made.
  bool EncryptBlock(const unsigned char* in, unsigned char* out);
  bool DecryptBlock(const unsigned char* in, unsigned char* out);

  // length bytes, a whole number of blocks. In CBC mode the chain block carries over to the next call.
  // False ("Object not Initialized", "Data not multiple of Block Size") with nothing written.
  bool Encrypt(const unsigned char* in, unsigned char* out, std::size_t length, Mode mode = ECB);
  bool Decrypt(const unsigned char* in, unsigned char* out, std::size_t length, Mode mode = ECB);

  int GetKeyLength() const { return m_keyLength; }
  int GetBlockSize() const { return m_blockSize; }
  int GetRounds() const { return m_rounds; }

 private:
  bool CheckReady(std::size_t length) const;

  static constexpr int kMaxRounds = 14;
  static constexpr int kMaxBlockWords = 8;

  bool m_keySet = false;
  std::uint32_t m_Ke[kMaxRounds + 1][kMaxBlockWords] = {};  // encryption round keys
  std::uint32_t m_Kd[kMaxRounds + 1][kMaxBlockWords] = {};  // decryption round keys (equivalent inverse cipher)
  int m_keyLength = 0;
  int m_blockSize = 0;
  int m_rounds = 0;
  unsigned char m_chain[32] = {};  // running chain value, the initialisation vector at first
};

// PKCS#7-pads text to whole 16-byte blocks, encrypts it with AES-256 in CBC mode and returns the base64
// of the cipher text. The key is trackingKey (16 characters) written twice, the initialisation vector
// trackingKey itself. Empty, with the error logged, when trackingKey is not 16 bytes long.
std::string AesEncryptToBase64(std::string text, const std::string& trackingKey);
