// SigV4 against the examples AWS documents (the signature test suite's
// get-vanilla cases and the S3 header-signing examples).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s3link/sigv4.h"

namespace zeb::s3link {
namespace {

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Vector {
    const char* name;
    SignRequest request;
    const char* accessKey;
    const char* secretKey;
    const char* signedHeaders;
    const char* signature;
};

SignRequest Req(const char* method, const char* path,
                std::vector<std::pair<std::string, std::string>> query,
                std::map<std::string, std::string> headers, std::string payload, const char* date,
                const char* service) {
    SignRequest r;
    r.method = method;
    r.path = path;
    r.query = std::move(query);
    r.headers = std::move(headers);
    r.payloadSha256 = std::move(payload);
    r.amzDate = date;
    r.region = "us-east-1";
    r.service = service;
    return r;
}

constexpr char kSuiteKey[] = "AKIDEXAMPLE";
constexpr char kSuiteSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr char kS3Key[] = "AKIAIOSFODNN7EXAMPLE";
constexpr char kS3Secret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr char kS3Host[] = "examplebucket.s3.amazonaws.com";

TEST(SigV4, DocumentedExamples) {
    const std::string putBody = "Welcome to Amazon S3.";
    const Vector vectors[] = {
        {"get-vanilla",
         Req("GET", "/", {},
             {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, kEmpty,
             "20150830T123600Z", "service"),
         kSuiteKey, kSuiteSecret, "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-vanilla-query-order-key-case",
         Req("GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}},
             {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}, kEmpty,
             "20150830T123600Z", "service"),
         kSuiteKey, kSuiteSecret, "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"s3 GET object with a range",
         Req("GET", "/test.txt", {},
             {{"Host", kS3Host},
              {"Range", "bytes=0-9"},
              {"x-amz-content-sha256", kEmpty},
              {"x-amz-date", "20130524T000000Z"}},
             kEmpty, "20130524T000000Z", "s3"),
         kS3Key, kS3Secret, "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"s3 PUT object",
         Req("PUT", "/test$file.text", {},
             {{"Host", kS3Host},
              {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
              {"x-amz-content-sha256", Sha256Hex(putBody)},
              {"x-amz-date", "20130524T000000Z"},
              {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
             Sha256Hex(putBody), "20130524T000000Z", "s3"),
         kS3Key, kS3Secret, "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"s3 GET bucket lifecycle",
         Req("GET", "/", {{"lifecycle", ""}},
             {{"Host", kS3Host},
              {"x-amz-content-sha256", kEmpty},
              {"x-amz-date", "20130524T000000Z"}},
             kEmpty, "20130524T000000Z", "s3"),
         kS3Key, kS3Secret, "host;x-amz-content-sha256;x-amz-date",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"s3 GET bucket (list objects)",
         Req("GET", "/", {{"max-keys", "2"}, {"prefix", "J"}},
             {{"Host", kS3Host},
              {"x-amz-content-sha256", kEmpty},
              {"x-amz-date", "20130524T000000Z"}},
             kEmpty, "20130524T000000Z", "s3"),
         kS3Key, kS3Secret, "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        const Signature s = Sign(v.request, v.accessKey, v.secretKey);
        EXPECT_EQ(s.signedHeaders, v.signedHeaders);
        const std::string scope =
            v.request.amzDate.substr(0, 8) + "/us-east-1/" + v.request.service;
        EXPECT_EQ(s.authorization, std::string("AWS4-HMAC-SHA256 Credential=") + v.accessKey + "/" +
                                       scope + "/aws4_request,SignedHeaders=" + v.signedHeaders +
                                       ",Signature=" + v.signature);
    }
}

TEST(SigV4, CanonicalRequestAndStringToSignOfGetVanilla) {
    const Signature s = Sign(
        Req("GET", "/", {}, {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
            kEmpty, "20150830T123600Z", "service"),
        kSuiteKey, kSuiteSecret);
    EXPECT_EQ(
        s.canonicalRequest,
        "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
            kEmpty);
    EXPECT_EQ(s.stringToSign,
              "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
              "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
    const Signature s = Sign(Req("GET", "/", {}, {{"X-Amz-Meta-A", "  one   two  "}, {"host", "h"}},
                                 kEmpty, "20150830T123600Z", "s3"),
                             "k", "s");
    EXPECT_NE(s.canonicalRequest.find("\nx-amz-meta-a:one two\n"), std::string::npos);
}

TEST(SigV4, UriEncodeTable) {
    const struct {
        const char* in;
        bool keepSlash;
        const char* out;
    } cases[] = {
        {"abcXYZ019-_.~", false, "abcXYZ019-_.~"},
        {"a b", false, "a%20b"},
        {"rec1/ch01/2026-12-25/x.mp4", true, "rec1/ch01/2026-12-25/x.mp4"},
        {"rec1/ch01", false, "rec1%2Fch01"},
        {"$&+,:;=?@", false, "%24%26%2B%2C%3A%3B%3D%3F%40"},
        {"\xc3\xbc", true, "%C3%BC"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.keepSlash), c.out) << c.in;
}

TEST(SigV4, CanonicalQuerySortsAndEncodes) {
    EXPECT_EQ(CanonicalQuery({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(
        CanonicalQuery({{"prefix", "rec 1/"}, {"list-type", "2"}, {"continuation-token", "a+b="}}),
        "continuation-token=a%2Bb%3D&list-type=2&prefix=rec%201%2F");
    EXPECT_EQ(CanonicalQuery({}), "");
}

TEST(SigV4, DatesAndDigests) {
    EXPECT_EQ(AmzDate(0), "19700101T000000Z");
    EXPECT_EQ(AmzDate(1369353600), "20130524T000000Z");
    EXPECT_EQ(Sha256Hex(std::string()), kEmpty);
    PayloadDigest empty;
    empty.Finish();
    EXPECT_EQ(empty.sha256Hex, kEmpty);
    EXPECT_EQ(empty.md5Hex, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty.md5Base64, "1B2M2Y8AsgTpgAmY7PhCfg==");
    PayloadDigest pieces;
    pieces.Update("Welcome to ", 11);
    pieces.Update("Amazon S3.", 10);
    pieces.Finish();
    EXPECT_EQ(pieces.sha256Hex, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

}  // namespace
}  // namespace zeb::s3link
