// OAuth 1.0 signing against the examples of RFC 5849.
#include <string>

#include "auth_oauth1.h"
#include "util.h"

namespace {

// The lengths are passed both ways instead of relying on a terminator, so a text with a zero byte
// goes in and comes out whole.
std::string encode(const std::string &text) {
    ac::Secret out;
    ac::oauth1_percent_encode(text.data(), text.size(), out);
    return std::string(out.data(), out.size());
}

TEST(OAuth1, PercentEncoding) {
    // Section 3.6: only the unreserved characters stay; hex digits in upper case.
    EXPECT_EQ(encode("AZaz09-._~"), "AZaz09-._~");
    // Space becomes %20, not the "+" of form encoding, and a percent sign is itself encoded: "%"
    // gives %25.
    EXPECT_EQ(encode("a b+c*d%e/f=g&h!"), "a%20b%2Bc%2Ad%25e%2Ff%3Dg%26h%21");
    // Encoding goes byte by byte, so the two UTF-8 bytes of the accented letter give two escapes.
    EXPECT_EQ(encode("caf\xc3\xa9"), "caf%C3%A9");
    // The length is given because the literal starts with a zero byte; built from the pointer
    // alone, the string would be empty.
    EXPECT_EQ(encode(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

// Section 3.4.1.1: parameters of the query, the form body and the protocol,
// decoded, encoded again, sorted by name and value; the path taken without
// query; realm left out.
TEST(OAuth1, BaseStringOfTheRfcExample) {
    ac::OAuth1Credentials c;
    c.consumer_key = "9djdj82h48djs9d2";
    c.token = "kkk9d7dh3k39sjv7";
    c.signature_method = "HMAC-SHA1";
    c.realm = "Example";
    ac::OAuth1Target t;
    // Lower case on purpose: the expected base string begins with "POST".
    t.method = "post";
    // The value of b5 decodes to "=%3D", is encoded as "%3D%253D" for sorting and joining, and
    // once more as part of the base string, which gives "%253D%25253D". The parameter c@ sorts
    // before c2 because the encoded names are compared: "%" is below "2", while "@" would be above
    // it.
    t.url = "http://EXAMPLE.COM:80/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b";
    // A name without "=" counts as having an empty value, and "+" in the form body means a space.
    // The two a3 entries, one from here and one from the query, are ordered by value: "2%20q"
    // before "a".
    t.form_body = "c2&a3=2+q";
    ac::Secret base;
    ASSERT_EQ(ac::oauth1_base_string(c, t, "137131201", "7d8f3e4a", base), ac::OAuth1Status::ok);
    EXPECT_EQ(std::string(base.c_str()),
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26"
              "c%2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26"
              "oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
}

TEST(OAuth1, BaseStringUri) {
    // Section 3.4.1.2: a port that is not the scheme's default stays.
    struct Case {
        // The expected uri is in its encoded form, as it stands between the first two "&" of the
        // base string.
        const char *url, *uri;
    } cases[] = {
        {"HTTP://EXAMPLE.COM:80/r%20v/X?id=123", "http%3A%2F%2Fexample.com%2Fr%2520v%2FX"},
        {"https://www.example.net:8080/?q=1", "https%3A%2F%2Fwww.example.net%3A8080%2F"},
        {"https://www.example.net:443", "https%3A%2F%2Fwww.example.net%2F"},
    };
    for (const auto &k : cases) {
        ac::OAuth1Credentials c;
        ac::OAuth1Target t;
        t.url = k.url;
        ac::Secret base;
        ASSERT_EQ(ac::oauth1_base_string(c, t, "1", "n", base), ac::OAuth1Status::ok);
        std::string s(base.c_str());
        // The first four characters are the default method and its "&". Any "&" inside the URI
        // would be encoded, so the next bare one ends it.
        EXPECT_EQ(s.substr(4, s.find('&', 4) - 4), k.uri) << k.url;
    }
}

// Section 1.2: the signed request for the protected resource, and the
// PLAINTEXT request for temporary credentials.
TEST(OAuth1, SignaturesOfTheRfcExchange) {
    ac::OAuth1Credentials c;
    c.consumer_key = "dpf43f3p2l4k3l03";
    c.consumer_secret = "kd24iq12o263ja94";
    c.token = "nnpp935s01sl7vtp";
    c.token_secret = "pfsferu6ol9j7j98";
    // Given in lower case, while the header must name it as HMAC-SHA1.
    c.signature_method = "hmac-sha1";
    // Fixed timestamp and nonce make the signature repeatable, so it can be compared as text.
    c.timestamp = "137131202";
    c.nonce = "chapoH";
    c.realm = "Photos";
    ac::OAuth1Target t;
    t.url = "http://photos.example.net/photos?file=vacation.jpg&size=original";
    ac::Secret header;
    // With true the result is the value of an Authorization header, quoted and separated by
    // commas; with false it is a query string, as for the second request below.
    ASSERT_EQ(ac::oauth1_sign(c, t, true, header), ac::OAuth1Status::ok);
    EXPECT_EQ(std::string(header.c_str()),
              "OAuth realm=\"Photos\",oauth_consumer_key=\"dpf43f3p2l4k3l03\",oauth_token=\"nnpp935s01sl7vtp\","
              "oauth_signature_method=\"HMAC-SHA1\",oauth_timestamp=\"137131202\",oauth_nonce=\"chapoH\","
              "oauth_signature=\"MdpQcU8iPSUjWoN%2FUDMsK2sui9I%3D\"");

    ac::OAuth1Credentials p;
    p.consumer_key = "dpf43f3p2l4k3l03";
    // PLAINTEXT sends the two secrets joined by "&" as the signature. No token secret is set, yet
    // the "&" stays and appears as a trailing %26; the unset token leaves out oauth_token
    // altogether.
    p.consumer_secret = "kd24iq12o263ja94";
    p.signature_method = "PLAINTEXT";
    p.timestamp = "137131200";
    p.nonce = "wIjqoS";
    ac::OAuth1Target initiate;
    initiate.method = "POST";
    initiate.url = "https://photos.example.net/initiate";
    ac::Secret query;
    ASSERT_EQ(ac::oauth1_sign(p, initiate, false, query), ac::OAuth1Status::ok);
    EXPECT_EQ(std::string(query.c_str()),
              "oauth_consumer_key=dpf43f3p2l4k3l03&oauth_signature_method=PLAINTEXT&oauth_timestamp=137131200&"
              "oauth_nonce=wIjqoS&oauth_signature=kd24iq12o263ja94%26");
}

TEST(OAuth1, HmacSha256AndMadeNonce) {
    ac::OAuth1Credentials c;
    c.consumer_key = "ck";
    c.consumer_secret = "cs";
    // A token secret without a token still enters the key, though no oauth_token is sent.
    c.token_secret = "ts";
    c.signature_method = "HMAC-SHA256";
    c.timestamp = "1500000000";
    c.nonce = "abc";
    c.version = "1.0";
    ac::OAuth1Target t;
    t.url = "http://127.0.0.1:8080/p?a=1";
    ac::Secret query;
    ASSERT_EQ(ac::oauth1_sign(c, t, false, query), ac::OAuth1Status::ok);
    // HMAC-SHA256 over the base string with the key "cs&ts", computed apart.
    EXPECT_EQ(std::string(query.c_str()),
              "oauth_consumer_key=ck&oauth_signature_method=HMAC-SHA256&oauth_timestamp=1500000000&oauth_nonce=abc&"
              "oauth_version=1.0&oauth_signature=Ns699Evoh%2FYTP%2FWeL5mz9JR5pNZWEgy%2FQsS6e49TVU4%3D");

    // Without timestamp and nonce, fresh ones are made, and two nonces differ.
    c.timestamp = nullptr;
    // Null and the empty string both count as not given.
    c.nonce = "";
    ac::Secret a, b;
    ASSERT_EQ(ac::oauth1_sign(c, t, true, a), ac::OAuth1Status::ok);
    ASSERT_EQ(ac::oauth1_sign(c, t, true, b), ac::OAuth1Status::ok);
    std::string sa(a.c_str()), sb(b.c_str());
    // The leading 1 holds for clock values from 1000000000 to 1999999999.
    EXPECT_NE(sa.find("oauth_timestamp=\"1"), std::string::npos) << sa;
    size_t na = sa.find("oauth_nonce=\""), nb = sb.find("oauth_nonce=\"");
    ASSERT_NE(na, std::string::npos);
    // The label with its opening quote takes 13 characters, so 45 compares the 32 characters after
    // it.
    EXPECT_NE(sa.substr(na, 45), sb.substr(nb, 45));
    // Counts from behind the opening quote to the closing one: a made nonce has at least 16
    // characters.
    EXPECT_GE(sa.find('"', na + 13) - (na + 13), 16u);
}

TEST(OAuth1, Refusals) {
    ac::OAuth1Credentials c;
    c.signature_method = "RSA-SHA1";
    ac::OAuth1Target t;
    t.url = "http://example.com/";
    ac::Secret out;
    EXPECT_EQ(ac::oauth1_sign(c, t, true, out), ac::OAuth1Status::unsupported_method);
    // With the unsupported method cleared, the URL is the only unusable input left, so the status
    // must name it.
    c.signature_method = nullptr;
    t.url = "not a url";
    EXPECT_EQ(ac::oauth1_sign(c, t, true, out), ac::OAuth1Status::invalid_url);
}

}  // namespace
