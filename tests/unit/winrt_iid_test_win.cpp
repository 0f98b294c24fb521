// The IIDs of the parameterized Windows Runtime interfaces that the Windows radios library
// declares: each computed again from its signature by the runtime's rule, and compared with the
// value in the Windows SDK's windows.devices.radios.h.
#include "talv/winradios/radio_events_abi.h"

#include <gtest/gtest.h>

#include <bcrypt.h>

#include <string>

namespace {

/// SHA-1 of `bytes`, from Windows' own implementation.
std::string Sha1(const std::string &bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string digest(20, '\0');
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0), 0);
  EXPECT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.data())),
                           static_cast<ULONG>(bytes.size()), 0),
            0);
  EXPECT_EQ(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), 20, 0), 0);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

/// The IID of a parameterized interface: a version-5 UUID, SHA-1 of the namespace
/// 11f47ad5-7b73-42c0-abae-878b1e16adee (in network byte order) followed by the signature.
GUID SignatureIid(const std::string &signature) {
  const std::string space("\x11\xf4\x7a\xd5\x7b\x73\x42\xc0\xab\xae\x87\x8b\x1e\x16\xad\xee", 16);
  const std::string digest = Sha1(space + signature);
  const auto byte = [&](int i) {
    return static_cast<unsigned>(static_cast<unsigned char>(digest[i]));
  };
  GUID iid;
  iid.Data1 = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  iid.Data2 = static_cast<unsigned short>(byte(4) << 8 | byte(5));
  iid.Data3 = static_cast<unsigned short>(((byte(6) << 8 | byte(7)) & 0x0FFF) | 0x5000);
  iid.Data4[0] = static_cast<unsigned char>((byte(8) & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i)
    iid.Data4[i] = static_cast<unsigned char>(byte(8 + i));
  return iid;
}

std::string Text(const GUID &iid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
                iid.Data4[7]);
  return text;
}

const std::string kRadio =
    "rc(Windows.Devices.Radios.Radio;{252118df-b33e-416a-875f-1cf38ae2d83e})";
const std::string kAccessStatus = "enum(Windows.Devices.Radios.RadioAccessStatus;i4)";
const std::string kVectorViewOfRadio =
    "pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};" + kRadio + ")";
std::string Operation(const std::string &of) {
  return "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};" + of + ")";
}
std::string CompletedHandler(const std::string &of) {
  return "pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};" + of + ")";
}

TEST(WinRtIidTest, TheRuleGivesTheSdksValueForAKnownSignature) {
  // IAsyncOperation<Boolean>, as the SDK's windows.foundation.h gives it.
  EXPECT_EQ(Text(SignatureIid(Operation("b1"))), "cdb5efb3-5788-509d-9be1-71ccb8a3362a");
}

TEST(WinRtIidTest, ParameterizedInterfacesOfTheRadioApi) {
  const struct {
    const char *name;
    std::string signature;
    GUID declared;
    const char *sdk;
  } cases[] = {
      {"IVectorView<Radio>", kVectorViewOfRadio, winradios::kIID_IVectorViewOfRadio,
       "65066c36-090b-5466-b8e5-e7565dc34175"},
      {"IAsyncOperation<IVectorView<Radio>>", Operation(kVectorViewOfRadio),
       winradios::kIID_IAsyncOperationOfRadios, "040b54a1-203e-58f5-943f-c1cca86bd532"},
      {"AsyncOperationCompletedHandler<IVectorView<Radio>>", CompletedHandler(kVectorViewOfRadio),
       winradios::kIID_CompletedHandlerOfRadios, "d30691e6-60a0-59c9-8965-5bbe282e8208"},
      {"IAsyncOperation<RadioAccessStatus>", Operation(kAccessStatus),
       winradios::kIID_IAsyncOperationOfAccessStatus, "21fb30ef-072f-502c-9898-d0c3b2cd9ac5"},
      {"AsyncOperationCompletedHandler<RadioAccessStatus>", CompletedHandler(kAccessStatus),
       winradios::kIID_CompletedHandlerOfAccessStatus, "bd248e73-f05f-574c-ae3d-9b95c4bf282a"},
  };
  for (const auto &test : cases) {
    EXPECT_EQ(Text(SignatureIid(test.signature)), test.sdk) << test.name;
    EXPECT_EQ(Text(test.declared), test.sdk) << test.name;
  }
}

TEST(WinRtIidTest, StateChangedHandlerIsTheRulesValueForItsSignature) {
  // TypedEventHandler<Radio, Object>, which Radio.StateChanged takes. No SDK header was at
  // hand to compare with: the rule, checked above against the SDK, gives it.
  const std::string signature =
      "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};" + kRadio + ";cinterface(IInspectable))";
  EXPECT_EQ(Text(winradios::kIID_RadioStateChangedHandler), Text(SignatureIid(signature)));
  EXPECT_EQ(Text(winradios::kIID_RadioStateChangedHandler), "fc6aa329-b586-5ebb-9e85-3f6b84ebdf18");
}

} // namespace
