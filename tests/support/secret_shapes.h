// Secrets in the shapes diagnostics texts carry them, and the ordinary
// figures around them that diagnostics need, as one table: each row is a
// text and a needle that the redacted text must not hold (a secret) or must
// still hold (an ordinary figure). Needles hold no '"', '\' or line break,
// so that they read the same in a JSON event as serialised.
#pragma once

#include <span>
#include <string_view>

namespace tarnix::testing {

struct SecretShape {
  std::string_view text;
  std::string_view needle;
  bool keep = false;  // an ordinary figure: the needle stays
};

inline constexpr bool kKeep = true;

inline constexpr SecretShape kSecretShapes[] = {
    // Labelled keys whose label names a credential in any case and separator.
    {"pass=Hunter2xA", "Hunter2xA"},
    {"pw=Hunter2xB", "Hunter2xB"},
    {"DB_PASS=Hunter2xC", "Hunter2xC"},
    {"SMTP_PASS: Hunter2xD", "Hunter2xD"},
    {"MYSQL_PWD=Hunter2xE", "Hunter2xE"},
    {"PGPASSWORD=Hunter2xF", "Hunter2xF"},
    {"REDISCLI_AUTH=Hunter2xG", "Hunter2xG"},
    {"export GITHUB_TOKEN=Tok3nValueA", "Tok3nValueA"},
    {"client-key-data: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo=", "LS0tLS1CRUdJTi"},
    {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=Zm9vYmFyYmF6cXV4+/==;"
     "EndpointSuffix=core.windows.net",
     "Zm9vYmFyYmF6cXV4"},
    {"Ocp-Apim-Subscription-Key: 0123456789abcdef0123456789abcdef", "0123456789abcdef0123"},
    {"Endpoint=sb://ns.example.net/;SharedAccessKey=Qm9vYmFy12345=", "Qm9vYmFy12345"},
    {"secret_key = Hunter2xH", "Hunter2xH"},
    {"SECRET: Hunter2xI", "Hunter2xI"},
    {"credentials=Hunter2xJ", "Hunter2xJ"},
    {"x-auth-token: Tok3nValueB", "Tok3nValueB"},
    {"passphrase: correct horse battery staple", "horse battery"},
    {"PassWord : Hunter2xK", "Hunter2xK"},
    {"api.key=K3yValueA", "K3yValueA"},
    {"apiKey: K3yValueB", "K3yValueB"},
    {"signing_key=K3yValueC", "K3yValueC"},
    {"token\xEF\xBC\x9DTok3nValueC", "Tok3nValueC"},        // token＝
    {"password\xEF\xBC\x9AHunter2xL", "Hunter2xL"},         // password：
    {"auth_token\xEF\xBC\x9A Tok3nValueD", "Tok3nValueD"},  // auth_token：
    {"userPassword\xE6\x98\xAFHunter2xM", "Hunter2xM"},     // userPassword是
    // Markup, .netrc and command lines: the value after a blank or a tag.
    {"<password>Hunter2xN</password>", "Hunter2xN"},
    {"<ns:ApiKey>K3yValueD</ns:ApiKey>", "K3yValueD"},
    {"<add key=\"DbPassword\" value=\"Hunter2xO\"/>", "Hunter2xO"},
    {"machine api.example.com login bob password Hunter2xP", "Hunter2xP"},
    {"machine h\nlogin bob\npassword Hunter2xQ\n", "Hunter2xQ"},
    {"run --password Hunter2xR --verbose", "Hunter2xR"},
    {"cli --token 'Tok3nValueE' next", "Tok3nValueE"},
    {"cli --api-key K3yValueE", "K3yValueE"},
    {"login --password \\\n    Hunter2xS", "Hunter2xS"},
    {"sshpass -p Hunter2xT ssh deploy@host", "Hunter2xT"},
    {"sshpass -pHunter2xU ssh host", "Hunter2xU"},
    {"curl -u bob:Hunter2xV https://h/x", "Hunter2xV"},
    {"curl --user bob:Hunter2xW https://h/x", "Hunter2xW"},
    {"mysqldump -u root -pHunter2xX db", "Hunter2xX"},
    // Labels of the interface's languages, with full-width separators and
    // particles.
    {"密码＝Hunter2xY", "Hunter2xY"},
    {"密碼: Hunter2xZ", "Hunter2xZ"},
    {"秘钥：Hunter2yA", "Hunter2yA"},
    {"授权码: 9q8w7e6r", "9q8w7e6r"},
    {"密码是Hunter2yB", "Hunter2yB"},
    {"数据库密码为 Hunter2yC", "Hunter2yC"},
    {"令牌＝Tok3nValueF", "Tok3nValueF"},
    {"密鑰：Hunter2yD", "Hunter2yD"},
    {"パスワード: Hunter2yE", "Hunter2yE"},
    {"パスワードは Hunter2yF", "Hunter2yF"},
    {"トークン：Tok3nValueG", "Tok3nValueG"},
    {"비밀번호: Hunter2yG", "Hunter2yG"},
    {"비밀번호는 Hunter2yH", "Hunter2yH"},
    {"API 키: K3yValueF", "K3yValueF"},
    // JSON escapes inside free text.
    {"tok\\u0065n=Tok3nValueH", "Tok3nValueH"},
    {"p\\u0061ss=Hunter2yI", "Hunter2yI"},
    {"{\\\"pass\\u0077ord\\\":\\\"Hunter2yJ\\\"}", "Hunter2yJ"},
    {"\\u0070assword: Hunter2yK", "Hunter2yK"},
    {"https:\\/\\/bob:Hunter2yL@host.example\\/x", "Hunter2yL"},
    // Values on the lines after their key.
    {"password: >\n  Hunter2yM\nuser: bob", "Hunter2yM"},
    {"token: |\n  Tok3nValueI\n  Tok3nValueJ\nnext: 1", "Tok3nValueJ"},
    {"db:\n  password:\n    Hunter2yN\n  host: h", "Hunter2yN"},
    {"secret: >-\n    Hunter2yO", "Hunter2yO"},
    // JSON web tokens split over lines.
    {"id eyJhbGciOiJIUzI1NiJ9.\neyJzdWIiOiJib2IifQ.SflKxwRJSMeKKF2QT4fw", "eyJzdWIiOiJib2IifQ"},
    {"jwt eyJhbGciOiJIUzI1NiJ9\n  .eyJzdWIiOiJib2IifQ\n  .SflKxwRJSMeKKF2QT4fx",
     "SflKxwRJSMeKKF2QT4fx"},
    {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJib2Ii\nfQ.SflKxwRJSMeKKF2QT4fy", "SflKxwRJSMeKKF2QT4fy"},
    {"t=eyJhbGciOiJIUzI1NiJ9.\\neyJzdWIiOiJib2IifQ.SflKxwRJSMeKKF2QT4fz", "SflKxwRJSMeKKF2QT4fz"},
    // Percent-encoded paths of other users.
    {"p=%2FUsers%2Fcarolyn%2Fx", "carolyn"},
    {"p=%2fhome%2fdmitri%2fx", "dmitri"},
    // Authorization headers of any scheme.
    {"Authorization: Digest username=\"bob\", realm=\"r\", "
     "response=\"6629fae49393a05397450978507c4ef1\"",
     "6629fae49393a053"},
    {"Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830, "
     "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7",
     "5d672d79c15b1316"},
    {"Proxy-Authorization: Negotiate YIIGhgYGKwYBBQUCoIIGejCCBnY", "YIIGhgYGKwYB"},
    {"Authorization: Token Tok3nValueK", "Tok3nValueK"},
    {"Authorization: SharedKey acct:Zm9vYmFyYmF6", "Zm9vYmFyYmF6"},
    {"{\"msg\":\"sent Authorization: NTLM TlRMTVNTUAABAAAAB4IIog==\",\"n\":1}", "TlRMTVNTUAAB"},
    {"authorization=ApiKey K3yValueG", "K3yValueG"},
    {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "dXNlcjpwYXNzd29yZA"},
    {"Authorization: Basic\n  Zm9sZGVkOnBhc3N3b3Jk\nnext: 1", "Zm9sZGVkOnBhc3N3b3Jk"},
    // User names and passwords in addresses of any scheme.
    {"redis://:Hunter2yP@cache:6379", "Hunter2yP"},
    {"https://bob:Hunter2yQ#1@host/x", "Hunter2yQ"},
    {"mongodb+srv://app:Hunter2yR@cluster0.example.net/db", "Hunter2yR"},
    {"jdbc:postgresql://bob:Hunter2yS@db/x", "Hunter2yS"},
    {"amqp://guest:Hunter2yT@mq:5672/", "Hunter2yT"},
    {"ssh://git:Hunter2yU@host/repo", "Hunter2yU"},
    {"smtp://bob%40example.com:Hunter2yV@mail", "Hunter2yV"},
    // Private keys in their containers.
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGQ0123456789abc\n"
     "-----END PGP PRIVATE KEY BLOCK-----",
     "lQOYBGQ0123456789abc"},
    {"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: k\nPublic-Lines: 2\n"
     "AAAAC3NzaC1lZDI1NTE5\nAAAAIB\nPrivate-Lines: 1\nAAAAIPrivPartQ0123456789\n"
     "Private-MAC: 0a1b2c3d4e5f\n",
     "AAAAIPrivPartQ0123456789"},
    {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nP2/56wAAAi4AAAA3aWYtbW9k\n"
     "---- END SSH2 ENCRYPTED PRIVATE KEY ----",
     "P2/56wAAAi4AAAA3aWYtbW9k"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0w\n"
     "-----END ENCRYPTED PRIVATE KEY-----",
     "MIIFHDBOBgkqhkiG9w0BBQ0w"},
    {"-----BEGIN EC PRIVATE KEY-----\\nMHcCAQEEIBkg4LVWM9nuwN\\n-----END EC PRIVATE KEY-----",
     "MHcCAQEEIBkg4LVWM9nuwN"},
    {"{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU\","
     "\"d\":\"jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI\"}",
     "jpsQnnGQmL"},
    {"AGE-SECRET-KEY-1QQPQZQ0123456789ACDEFGHJKLMNPQRSTUVWXYZ02345", "QQPQZQ0123456789"},
    {"PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", "yAnz5TF"},
    // Prefixed tokens of vendors no list names.
    {"pk_live_51H8abcdEFGHijklMNOP0123", "51H8abcdEFGH"},
    {"dop_v1_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd", "0123456789abcdef"},
    {"xai-0123456789abcdefGHIJKLMNopqrstuv", "0123456789abcdefGHIJ"},
    {"sk-or-v1-0123456789abcdef0123456789abcdef", "0123456789abcdef"},
    {"glsa_AbCdEfGh0123456789IjKlMnOp_12345678", "AbCdEfGh0123456789"},
    {"pscale_tkn_AbCdEfGh0123456789IjKlMnOpQr", "AbCdEfGh0123456789"},
    {"shpat_0123456789abcdef0123456789abcdef", "0123456789abcdef"},
    {"lin_api_AbCdEfGh0123456789IjKlMnOpQrStUv", "AbCdEfGh0123456789"},
    {"hvs.CAESIJ0123456789abcdefGHIJKLMN", "CAESIJ0123456789"},
    {"ya29.A0AfH6SMBx0123456789abcdefGHIJ", "A0AfH6SMBx0123456789"},
    {"figd_AbCdEfGh0123456789IjKlMnOpQrSt", "AbCdEfGh0123456789"},
    {"rubygems_0123456789abcdef0123456789abcdef0123456789ab", "0123456789abcdef"},
    {"dckr_pat_AbCdEfGh0123456789IjKlMnOp", "AbCdEfGh0123456789"},
    {"(nfp_AbCdEfGh0123456789IjKlMnOpQrSt)", "AbCdEfGh0123456789"},
    // Header lists of pairs and named headers, written as JSON text.
    {"[[\"Ocp-Apim-Subscription-Key\",\"9f8e7d6c5b4a39281706\"]]", "9f8e7d6c5b4a39281706"},
    {"{\"name\":\"X-Goog-Api-Key\",\"value\":\"K3yValueH\"}", "K3yValueH"},
    {"{\"key\":\"DB_PASS\",\"value\":\"Hunter2yW\"}", "Hunter2yW"},
    {"{\"pw\":\"Hunter2yX\",\"n\":1}", "Hunter2yX"},
    {"{\"AccountKey\":\"Zm9vYmFyYmF6cXV5\"}", "Zm9vYmFyYmF6cXV5"},
    // Shapes the earlier rules already took.
    {"refresh_token=R3freshA&client_secret=S3cretA", "R3freshA"},
    {"Cookie: sid=C00kieA; theme=dark", "C00kieA"},
    {"Bearer:B3arerA", "B3arerA"},
    {"ghp_0123456789abcdefghijABCDEFGHIJ012345", "0123456789abcdefghij"},
    {"aws AKIAIOSFODNN7EXAMPLE ok", "AKIAIOSFODNN7EXAMPLE"},
    {"from alice.smith@example.co.uk", "alice.smith"},
    {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7x\n-----END RSA PRIVATE KEY-----",
     "MIIEowIBAAKCAQEA7x"},

    // Ordinary figures that diagnostics need stay as they are.
    {"max_tokens=4096 sent", "max_tokens=4096", kKeep},
    {"token_count: 3", "token_count: 3", kKeep},
    {"usage prompt_tokens=17 completion_tokens=250", "completion_tokens=250", kKeep},
    {"version=1.4.2", "version=1.4.2", kKeep},
    {"appVersion: 2.0.0-beta.3", "appVersion: 2.0.0-beta.3", kKeep},
    {"skill frontend-design installed", "frontend-design", kKeep},
    {"skill pdf-tools: 12 files", "pdf-tools: 12 files", kKeep},
    {"sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", kKeep},
    {"content_hash=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
     "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", kKeep},
    {"token_sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
     "9f86d081884c7d659a2feaa0c55ad015", kKeep},
    {"integrity sha512-9f8e7d6c5b4a3928abcdefGHIJ17263544",
     "sha512-9f8e7d6c5b4a3928abcdefGHIJ17263544", kKeep},
    {"commit 9fceb02d0ae598e95dc970b74767f19372d61af8", "9fceb02d0ae598e95dc970b74767f19372d61af8",
     kKeep},
    {"requestId=550e8400-e29b-41d4-a716-446655440000", "550e8400-e29b-41d4-a716-446655440000",
     kKeep},
    {"sort key: name", "sort key: name", kKeep},
    {"key: name", "key: name", kKeep},
    {"shortcut key: Ctrl+K", "Ctrl+K", kKeep},
    {"hotkey: Ctrl+Shift+K", "Ctrl+Shift+K", kKeep},
    {"status: passed, bypass=false, compass: north", "bypass=false, compass: north", kKeep},
    {"keyboard: us", "keyboard: us", kKeep},
    {"author: Bob", "author: Bob", kKeep},
    {"installed skill-creator@1.2.3", "skill-creator@1.2.3", kKeep},
    {"at 12:30:45 took 35ms, size=4096", "at 12:30:45 took 35ms, size=4096", kKeep},
    {"cache_key=skills-v2", "cache_key=skills-v2", kKeep},
    {"on_handleSomethingChanged fired", "on_handleSomethingChanged", kKeep},
    {"build-20240101T1234567890", "build-20240101T1234567890", kKeep},
    {"[tarnix_lib::library::deploy] linked 3 skills", "tarnix_lib::library::deploy", kKeep},
    {"密码错误，请重试", "密码错误", kKeep},
    {"令牌数：42", "令牌数：42", kKeep},
    {"https://example.com/items", "https://example.com/items", kKeep},
};

inline std::span<const SecretShape> secret_shapes() {
  return kSecretShapes;
}

}  // namespace tarnix::testing
