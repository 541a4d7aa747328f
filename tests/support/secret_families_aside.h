// Rows of the families of secret_families.h written apart from them: the
// detector was not shaped on these, so their figures tell how it holds on
// texts nobody listed for it.
#pragma once

#include <span>

#include "support/secret_families.h"

namespace tarnix::testing {

inline constexpr SecretRow kAsideSecretRows[] = {
    {"key-en", "REDIS_PASSWORD: 'Aside!Redis55'", "Aside!Redis55"},
    {"key-en", "stripe_secret_key=AsideStripe881", "AsideStripe881"},
    {"key-en", "jwt_secret: asideJwtSec77", "asideJwtSec77"},
    {"key-en", "bot_token=asideBotTok5521", "asideBotTok5521"},
    {"key-en", "export AWS_SESSION_TOKEN=asideSessTok88", "asideSessTok88"},
    {"key-en", "passphrase=the quick asideFox jumps", "asideFox"},
    {"key-intl", "パスワードは asideJp991 です", "asideJp991"},
    {"key-intl", "密码：aside中文密码77", "aside中文密码77"},
    {"key-intl", "口令为 asideKl55", "asideKl55"},
    {"key-intl", "Passwort ist: asideDe88", "asideDe88"},
    {"key-intl", "contraseña = asideEs22", "asideEs22"},
    {"json-key", "{\"user\":{\"パスワード\": \"asideJpJ77\"}}", "asideJpJ77"},
    {"json-key", "{\"wallet\":{\"privkey\":\"asidePriv881\"}}", "asidePriv881"},
    {"json-key", "{\"otp_seed\": \"GEZDGNBVGY3TQOJQ\"}", "GEZDGNBVGY3TQOJQ"},
    {"json-key", "{\"recovery_codes\": \"q1w2-e3r4 t5y6-u7i8\"}", "t5y6-u7i8"},
    {"next-line", "Your password is:\n    asideNlPw55", "asideNlPw55"},
    {"next-line", "Access token:\nasideNlTok881", "asideNlTok881"},
    {"next-line", "新的令牌如下：\nasideCnTok77", "asideCnTok77"},
    {"table", "| REDIS_PASSWORD | asideTbl55 | prod |", "asideTbl55"},
    {"table", "| api token | asideTblTok77 |", "asideTblTok77"},
    {"config", "requirepass \"asideReq881\"", "asideReq881"},
    {"config", "ENV SECRET_KEY asideEnvSk55", "asideEnvSk55"},
    {"config", "aws configure set aws_session_token asideAwsSt77", "asideAwsSt77"},
    {"config", "*:*:*:replicator:asidePgp881", "asidePgp881"},
    {"config", "GRANT ALL ON *.* TO 'u'@'%' IDENTIFIED BY 'asideGrant55';", "asideGrant55"},
    {"config", "define(\"SECURE_AUTH_KEY\", \"asideWpKey771\");", "asideWpKey771"},
    {"config", "{ :secret_key => 'asideRbSk881' }", "asideRbSk881"},
    {"cli", "ldapwhoami -x -D uid=me -w asideLdap77", "asideLdap77"},
    {"cli", "smbclient -L srv -U admin%asideSmb881", "asideSmb881"},
    {"cli", "zip -r -P asideZip55 out.zip dir", "asideZip55"},
    {"url", "jdbc:oracle:thin:app/asideOra881@dbhost:1521/svc", "asideOra881"},
    {"url", "redis://default:asideRedisUrl77@cache.example.com:6379", "asideRedisUrl77"},
    {"url", "https://h.example.com/dl?X-Amz-Signature=asideAmzSig55&x=1", "asideAmzSig55"},
    {"auth-header", "authorization: Basic Y2Fyb2w6QXNpZGVCYXNpYzU1", "Y2Fyb2w6QXNpZGVCYXNpYzU1"},
    {"auth-header", "Authorization=Bearer asideBear881", "asideBear881"},
    {"vendor", "ghs_Zx8Cv7Bn6Mq5Wr4Et3Yu2Io1Pa0SdFgHjKl", "Zx8Cv7Bn6Mq5Wr4E"},
    {"vendor", "xoxp-1111-2222-3333-aSiDe0a1b2c3d4e5f6a7b8c9", "aSiDe0a1b2c3d4e5"},
    {"vendor", "pplx-Qa9Ws8Ed7Rf6Tg5Yh4Uj3Ik2Ol1P0ZxCv", "Qa9Ws8Ed7Rf6Tg5Y"},
    {"entropy", "cZF0asVLAbS5Nl30SzzMAPX1Gw4gnppDETH_B86mNQI", "cZF0asVLAbS5Nl30SzzMA"},
    {"entropy", "sent d76be18b63886efe36d992a09dfc1ae1058c76540c3d71941a74d242a7e6460c ok",
     "d76be18b63886efe36d9"},
    {"entropy", "[\"ZwNFDEMnIeoq3wgAMtdRuflQoEFwZYUq92vCIjQC\"]", "ZwNFDEMnIeoq3wgAMtdR"},
    {"crypto", "L1aW4aubDFB7yfras2S1mN3bqg9nwySY8nkoLmJebSLD5BWv3ENZ", "L1aW4aubDFB7yfras2S1"},
    {"crypto",
     "recovery phrase: vessel ladder alter error federal sibling chat ability sun glass valve "
     "picture",
     "federal sibling chat"},
    {"email", "reply to eve.w@corp.example.io", "eve.w@"},
    {"home", "cd /home/alice/projects/x", "/home/alice"},
    // A second group, written after the detector's latest change.
    {"key-en", "SENDGRID_API_KEY=asideSg2Key9931", "asideSg2Key9931"},
    {"key-en", "vault_token: \"asideVault2Tok44\"", "asideVault2Tok44"},
    {"key-en", "set -gx OPENAI_KEY asideFish2Key77", "asideFish2Key77"},
    {"key-en", "db.credentials.pass=asideDbc2Pw66", "asideDbc2Pw66"},
    {"key-en", "--db-password asideFlag2Pw15 --port 5432", "asideFlag2Pw15"},
    {"key-intl", "Le mot de passe est : asideFr2Mdp88", "asideFr2Mdp88"},
    {"key-intl", "비밀번호: asideKo2Pw55", "asideKo2Pw55"},
    {"key-intl", "Пароль: asideRu2Pw31", "asideRu2Pw31"},
    {"key-intl", "senha=asidePt2Pw47", "asidePt2Pw47"},
    {"key-intl", "访问令牌 = asideCn2Tok62", "asideCn2Tok62"},
    {"json-key", "{\"auth\":{\"apiKey\":\"asideJs2Key19\"}}", "asideJs2Key19"},
    {"json-key", "{\"clientSecret\": \"asideJs2Cs83\", \"id\": 4}", "asideJs2Cs83"},
    {"json-key", "{\"秘密鍵\": \"asideJs2Jp27\"}", "asideJs2Jp27"},
    {"next-line", "Here is your new password\n\n  asideNl2Pw90", "asideNl2Pw90"},
    {"next-line", "API-Schlüssel:\nasideNl2De36", "asideNl2De36"},
    {"table", "| Service | Secret |\n|---|---|\n| mail | asideTb2Ml72 |", "asideTb2Ml72"},
    {"config", "<add key=\"ConnPassword\" value=\"asideXml2Pw58\" />", "asideXml2Pw58"},
    {"config", "machine api.example.com login me password asideNrc2Pw24", "asideNrc2Pw24"},
    {"config", "export PGPASSWORD='asidePg2Pw81'", "asidePg2Pw81"},
    {"config", "password <<EOF\nasideHd2Pw39\nEOF", "asideHd2Pw39"},
    {"cli", "mysql -u root -pasideMy2Pw65 shop", "asideMy2Pw65"},
    {"cli", "curl -u deploy:asideCurl2Pw13 https://ci.example.com/x", "asideCurl2Pw13"},
    {"cli", "sshpass -p asideSsh2Pw94 ssh host", "asideSsh2Pw94"},
    {"url", "amqp://guest:asideAmqp2Pw21@mq.example.com:5672/", "asideAmqp2Pw21"},
    {"url", "https://api.example.com/v2/items?api_key=asideQs2Key48&page=1", "asideQs2Key48"},
    {"auth-header", "Proxy-Authorization: Basic YXNpZGU6c2Vjb25kMjI=", "YXNpZGU6c2Vjb25kMjI="},
    {"auth-header", "Cookie: sessionid=asideCk2Sid77; theme=dark", "asideCk2Sid77"},
    {"vendor", "glpat-aS2dEf3GhJ4kLm5NpQ6r", "aS2dEf3GhJ4kLm5N"},
    {"vendor", "AIzaSyAsIdE2b3c4d5e6f7g8h9i0jKlMnOpQrSt", "AsIdE2b3c4d5e6f7"},
    {"entropy", "nonce Xk29fLq8Zp3Wm7Nv4Bt6Yr1Hs5Jd0Gc2Qa9Ue", "Xk29fLq8Zp3Wm7Nv4Bt6"},
    {"email", "contact: dana.k+ops@mail.example.net", "dana.k+ops@"},
    {"home", "opened /home/carol/.config/app/settings.json", "/home/carol"},
};

inline constexpr FigureRow kAsideFigureRows[] = {
    {"limit", "max_output_tokens: 8192", "max_output_tokens: 8192"},
    {"limit", "{\"cache_read_input_tokens\": 2048}", "\"cache_read_input_tokens\": 2048"},
    {"word", "tokenizer=cl100k_base loaded", "tokenizer=cl100k_base"},
    {"word", "password field left empty", "password field left empty"},
    {"version", "Brevandor 1.5.0 (build 20261201.4)", "Brevandor 1.5.0 (build 20261201.4)"},
    {"skill", "skill brand-guidelines updated to 2.1.0", "brand-guidelines updated to 2.1.0"},
    {"id", "request-id: req_011CT9aBcDeFgHiJkLmNoPqR", "req_011CT9aBcDeFgHiJkLmNoPqR"},
    {"duration", "waited 1500ms for lock", "waited 1500ms for lock"},
    {"code", "error code: SKILL_NOT_FOUND", "SKILL_NOT_FOUND"},
    {"hash", "sha1=da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"hash", "digest: sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
     "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
    {"place", "GET /api/v1/skills?page=2 200", "/api/v1/skills?page=2 200"},
    // A second group, written after the detector's latest change.
    {"limit", "max_tokens=2048 temperature=0.2", "max_tokens=2048"},
    {"word", "token_expires_in: 3600", "token_expires_in: 3600"},
    {"word", "the token is expired, sign in again", "the token is expired"},
    {"word", "Passwort falsch, bitte erneut versuchen", "Passwort falsch"},
    {"version", "upgraded skills-core from 0.9.14 to 1.0.2", "0.9.14 to 1.0.2"},
    {"skill", "installed pdf-tools into claude-code", "pdf-tools into claude-code"},
    {"id", "trace_id=4bf92f3577b34da6a3ce929d0e0e4736", "4bf92f3577b34da6a3ce929d0e0e4736"},
    {"duration", "scan took 2.41s for 312 skills", "2.41s for 312 skills"},
    {"code", "HTTP 409 conflict (versionTaken)", "409 conflict (versionTaken)"},
    {"place", "listening on 127.0.0.1:8443", "127.0.0.1:8443"},
};

inline std::span<const SecretRow> aside_secret_rows() {
  return kAsideSecretRows;
}
inline std::span<const FigureRow> aside_figure_rows() {
  return kAsideFigureRows;
}

}  // namespace tarnix::testing
