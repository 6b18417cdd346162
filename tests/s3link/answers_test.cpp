// The engine's XML answers: good pages, garbage, hostile and huge documents.
#include <gtest/gtest.h>

#include <string>

#include "s3link/answers.h"

namespace zeb::s3link {
namespace {

const std::string kNs = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

std::string Contents(const std::string& key, const std::string& size) {
    return "<Contents><Key>" + key +
           "</Key><LastModified>2026-12-25T09:21:01.403Z</LastModified>"
           "<ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>" +
           size + "</Size><StorageClass>STANDARD</StorageClass></Contents>";
}

TEST(Answers, ListPagesTable) {
    const std::string billionLaughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;"
        "&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
        "\"&c;&c;&c;&c;&c;&c;&c;&c;"
        "&c;&c;\">]><ListBucketResult><Contents><Key>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</Key><Size>1</"
        "Size>"
        "</Contents></ListBucketResult>";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<ListBucketResult><Contents><Key>k&x;</Key><Size>1</Size></Contents></ListBucketResult>";
    std::string thousand = "<ListBucketResult" + kNs + "><IsTruncated>true</IsTruncated>";
    for (int i = 0; i < 1000; ++i) thousand += Contents("rec1/ch01/" + std::to_string(i), "7");
    thousand += "<NextContinuationToken>tok</NextContinuationToken></ListBucketResult>";
    std::string huge =
        "<ListBucketResult>" + std::string(kMaxAnswerBytes, ' ') + "</ListBucketResult>";

    const struct {
        const char* name;
        std::string xml;
        bool ok;
        std::size_t objects;
        bool truncated;
        const char* token;
    } cases[] = {
        {"two objects, last page",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult" + kNs +
             "><Name>b</Name><Prefix>rec1/</Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>"
             "<IsTruncated>false</IsTruncated>" +
             Contents("rec1/a", "12") + Contents("rec1/b", "0") + "</ListBucketResult>",
         true, 2, false, ""},
        {"truncated with a token",
         "<ListBucketResult" + kNs + "><IsTruncated>true</IsTruncated>" + Contents("a", "1") +
             "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</"
             "NextContinuationToken>"
             "</ListBucketResult>",
         true, 1, true, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="},
        {"empty bucket",
         "<ListBucketResult" + kNs + "><IsTruncated>false</IsTruncated></ListBucketResult>", true,
         0, false, ""},
        {"a page of 1000", thousand, true, 1000, true, "tok"},
        {"truncated without a token",
         "<ListBucketResult><IsTruncated>true</IsTruncated>" + Contents("a", "1") +
             "</ListBucketResult>",
         false, 0, false, ""},
        {"size not a number", "<ListBucketResult>" + Contents("a", "-3") + "</ListBucketResult>",
         false, 0, false, ""},
        {"size missing", "<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>",
         false, 0, false, ""},
        {"key missing", "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
         false, 0, false, ""},
        {"an error document", "<Error><Code>NoSuchBucket</Code></Error>", false, 0, false, ""},
        {"garbage", "HTTP/1.1 200 OK\r\n\r\nnot xml at all", false, 0, false, ""},
        {"cut short", "<ListBucketResult><Contents><Key>a</Key><Si", false, 0, false, ""},
        {"empty", "", false, 0, false, ""},
        {"binary", std::string("\x00\xff\xfe<\x01", 5), false, 0, false, ""},
        {"larger than an answer may be", huge, false, 0, false, ""},
        {"a DTD with an external entity", external, false, 0, false, ""},
        {"a DTD with nested entities (billion laughs)", billionLaughs, false, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListPage page;
        ASSERT_EQ(ParseListPage(c.xml, page), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(page.objects.size(), c.objects);
        EXPECT_EQ(page.truncated, c.truncated);
        EXPECT_EQ(page.nextToken, c.token);
    }
}

TEST(Answers, ListEntryFields) {
    ListPage page;
    ASSERT_TRUE(ParseListPage("<ListBucketResult>" +
                                  Contents("rec1/ch01/2026-12-25/0001.mp4", "4096") +
                                  "</ListBucketResult>",
                              page));
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].key, "rec1/ch01/2026-12-25/0001.mp4");
    EXPECT_EQ(page.objects[0].size, 4096);
    EXPECT_EQ(page.objects[0].etag, "9b2cf535f27731c974343645a3985328");
    EXPECT_EQ(page.objects[0].lastModifiedUtc, 1798190461);
}

TEST(Answers, ErrorDocumentsTable) {
    const struct {
        std::string xml;
        bool ok;
        const char* code;
    } cases[] = {
        {"<?xml version=\"1.0\" "
         "encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code><Message></Message>"
         "<RequestId>tx0</RequestId></Error>",
         true, "SignatureDoesNotMatch"},
        {"<Error><Code>NoSuchKey</Code><Key>a</Key></Error>", true, "NoSuchKey"},
        {"<Error><Message>no code</Message></Error>", false, ""},
        {"<Error><Code></Code></Error>", false, ""},
        {"<Error><Code>" + std::string(200, 'A') + "</Code></Error>", false, ""},
        {"<NotAnError><Code>NoSuchKey</Code></NotAnError>", false, ""},
        {"<html><body>502 Bad Gateway</body></html>", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        ErrorAnswer err;
        EXPECT_EQ(ParseError(c.xml, err), c.ok) << c.xml;
        if (c.ok) {
            EXPECT_EQ(err.code, c.code);
        }
    }
}

TEST(Answers, MultipartAnswers) {
    std::string id;
    EXPECT_TRUE(ParseUploadId("<InitiateMultipartUploadResult" + kNs +
                                  "><Bucket>b</Bucket><Key>k</Key><UploadId>2~abc</UploadId>"
                                  "</InitiateMultipartUploadResult>",
                              id));
    EXPECT_EQ(id, "2~abc");
    EXPECT_FALSE(ParseUploadId(
        "<InitiateMultipartUploadResult><UploadId/></InitiateMultipartUploadResult>", id));
    EXPECT_FALSE(ParseUploadId("<Error><Code>NoSuchBucket</Code></Error>", id));
    std::string etag;
    EXPECT_TRUE(ParseCompleted(
        "<CompleteMultipartUploadResult><ETag>\"abc-2\"</ETag></CompleteMultipartUploadResult>",
        etag));
    EXPECT_EQ(etag, "abc-2");
    EXPECT_FALSE(ParseCompleted("<Error><Code>InvalidPart</Code></Error>", etag));
    EXPECT_EQ(
        CompleteUploadXml({"e1", "e2"}),
        "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>"
        "<Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag></Part></CompleteMultipartUpload>");
}

TEST(Answers, LifecycleKeepsTheRulesOfOtherPrefixes) {
    const std::string existing =
        "<LifecycleConfiguration" + kNs +
        "><Rule><ID>keep</ID><Filter><Prefix>other/</Prefix></Filter><Status>Enabled</Status>"
        "<Expiration><Days>3</Days></Expiration></Rule>"
        "<Rule><ID>old</ID><Prefix>rec1/</Prefix><Status>Enabled</Status>"
        "<Expiration><Days>9</Days></Expiration></Rule></LifecycleConfiguration>";
    LifecycleRules rules;
    ASSERT_TRUE(ParseLifecycle(existing, "rec1/", rules));
    ASSERT_EQ(rules.keptRules.size(), 1u);
    EXPECT_NE(rules.keptRules[0].find("<ID>keep</ID>"), std::string::npos);
    const std::string xml = LifecycleXml(rules, "rec1/", 30);
    EXPECT_NE(xml.find("<ID>keep</ID>"), std::string::npos);
    EXPECT_EQ(xml.find("<ID>old</ID>"), std::string::npos);
    EXPECT_NE(
        xml.find(
            "<Filter><Prefix>rec1/</Prefix></Filter><Status>Enabled</Status><Expiration><Days>30"),
        std::string::npos);
    EXPECT_NE(LifecycleXml({}, "a&b<", 1).find("<Prefix>a&amp;b&lt;</Prefix>"), std::string::npos);
    EXPECT_FALSE(
        ParseLifecycle("<Error><Code>NoSuchLifecycleConfiguration</Code></Error>", "", rules));
}

TEST(Answers, TimesTable) {
    const struct {
        const char* text;
        bool iso;
        bool ok;
        std::int64_t utc;
    } cases[] = {
        {"2013-09-17T18:07:53.000Z", true, true, 1379441273},
        {"2013-09-17T18:07:53Z", true, true, 1379441273},
        {"1970-01-01T00:00:00.000Z", true, true, 0},
        {"2013-09-17T18:07:53+02:00", true, false, 0},
        {"yesterday", true, false, 0},
        {"Tue, 17 Sep 2013 18:07:53 GMT", false, true, 1379441273},
        {"Tue, 17 Sep 2013 18:07:53 CET", false, false, 0},
        {"", false, false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t utc = -1;
        EXPECT_EQ(c.iso ? ParseIsoTime(c.text, utc) : ParseHttpTime(c.text, utc), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(utc, c.utc) << c.text;
        }
    }
}

}  // namespace
}  // namespace zeb::s3link
