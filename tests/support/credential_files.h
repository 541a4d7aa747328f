// Files of a skill by the kind of credential they hold, and ordinary files
// that must stay in an upload. A row names a relative path and the content
// written there; a credential row names the kind content::credential_files
// must answer ("privateKey", "keyStore", "password", "token",
// "secretConfig", "login"), an ordinary row the family it stands for.
//
// credential_files_aside.h holds rows of the same families written apart
// from these, for judging the rule on files it was not written from.
#pragma once

#include <string_view>

namespace tarnix::testing {

struct CredentialFileRow {
  std::string_view family;  // the kind expected, or the ordinary file's family
  std::string_view path;
  std::string_view content;
};

inline constexpr std::string_view kPemKey =
    "-----BEGIN RSA PRIVATE "
    "KEY-----\nMIIEowIBAAKCAQEAu1SU1LfVLPHCozMxH2Mo4lgOEePzNm0tRgeLezV6ffAt0gun\n"
    "-----END RSA PRIVATE KEY-----\n";
inline constexpr std::string_view kOpenSshKey =
    "-----BEGIN OPENSSH PRIVATE "
    "KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
inline constexpr std::string_view kPlain = "just some words\n";

inline constexpr CredentialFileRow kCredentialFiles[] = {
    // An exported list whose header names a password column.
    {"password", "exports/logins.csv", "title,login,password\nrouter,admin,Br8#kite22Q\n"},
    // Private keys by name and place.
    {"privateKey", ".ssh/github", kPlain},
    {"privateKey", ".ssh/id_rsa", kPlain},
    {"privateKey", ".ssh/work_key", kPlain},
    {"privateKey", "home/.ssh/gitlab-ci", kPlain},
    {"privateKey", "keys/id_ed25519", kPlain},
    {"privateKey", "id_ecdsa_sk", kPlain},
    {"privateKey", "id_rsa_deploy", kPlain},
    {"privateKey", "id_ed25519.work", kPlain},
    {"privateKey", "id_github", kPlain},
    {"privateKey", "deploy_key", kPlain},
    {"privateKey", "deploy_key_prod", kPlain},
    {"privateKey", "ci/deploy-key", kPlain},
    {"privateKey", "ssh_host_rsa_key", kPlain},
    {"privateKey", "etc/ssh/ssh_host_ed25519_key", kPlain},
    {"privateKey", "server.key", kPlain},
    {"privateKey", "tls/private.pem", kPlain},
    {"privateKey", "apple/AuthKey_ABC123.p8", kPlain},
    {"privateKey", "putty/server.ppk", kPlain},
    {"privateKey", "signing.pvk", kPlain},
    {"privateKey", ".gnupg/private-keys-v1.d/ABCD.key", kPlain},
    {"privateKey", ".gnupg/private-keys-v1.d/ABCD", kPlain},
    {"privateKey", ".config/sops/age/keys.txt", kPlain},
    {"privateKey", "id_rsa~", kPlain},
    {"privateKey", ".ssh/github.bak", kPlain},
    {"privateKey", "deploy_key.orig", kPlain},
    {"privateKey", "ID_RSA", kPlain},
    // Private keys by content.
    {"privateKey", "notes", kPemKey},
    {"privateKey", "README", kOpenSshKey},
    {"privateKey", "docs/setup.md",
     "Paste this:\n\n-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIB\n-----END EC PRIVATE KEY-----\n"},
    {"privateKey", "key.json",
     "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN PRIVATE "
     "KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\n-----END PRIVATE KEY-----\\n\"}"},
    {"privateKey", "wg-home",
     "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = "
     "10.0.0.2/32\n"},
    {"privateKey", "identity",
     "# created: "
     "2024-01-01\nAGE-SECRET-KEY-1QYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQYQSZQGPQY\n"},
    {"privateKey", "laptop", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n"},
    {"privateKey", "pgp.txt",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF\n-----END PGP PRIVATE KEY BLOCK-----\n"},
    // Key stores, keyrings, VPN profiles.
    {"keyStore", "signing.pkcs12", kPlain},
    {"keyStore", "cert.p12", kPlain},
    {"keyStore", "client.pfx", kPlain},
    {"keyStore", "release.jks", kPlain},
    {"keyStore", "app.jceks", kPlain},
    {"keyStore", "debug.keystore", kPlain},
    {"keyStore", "truststore.bks", kPlain},
    {"keyStore", "StrongName.snk", kPlain},
    {"keyStore", "krb5.keytab", kPlain},
    {"keyStore", "ibm.kdb", kPlain},
    {"keyStore", "vault.kdbx", kPlain},
    {"keyStore", "login.keychain-db", kPlain},
    {"keyStore", "secring.gpg", kPlain},
    {"keyStore", "backup.gpg", kPlain},
    {"keyStore", "office.ovpn", kPlain},
    {"keyStore", "wg0.conf", kPlain},
    {"keyStore", "wireguard/home.conf", kPlain},
    {"keyStore", ".local/share/keyrings/login.keyring", kPlain},
    {"keyStore", "keyrings/default", kPlain},
    {"keyStore", "signing.pkcs12.bak", kPlain},
    {"keyStore", "release.jks~", kPlain},
    {"keyStore", "profile/key4.db", kPlain},
    // Passwords by name and content.
    {"password", ".htpasswd", kPlain},
    // Exports of a browser's or password manager's logins.
    {"password", "exports/Edge Passwords.csv", kPlain},
    {"password", "firefox/logins.csv", kPlain},
    {"password", ".pgpass", kPlain},
    {"password", ".my.cnf", kPlain},
    {"password", ".mylogin.cnf", kPlain},
    {"password", ".m2/settings-security.xml", kPlain},
    {"password", "passwords.txt", kPlain},
    {"password", "password.txt", kPlain},
    {"password", ".pgpass.save", kPlain},
    {"password", "notes.txt", "server: db1\npassword: Tr0ub4dor-and-3x\n"},
    {"password", "db.ini", "[db]\nhost = db1\npassword = s3cr3tPassw0rdQ\n"},
    {"password", "config.yaml", "db:\n  user: app\n  password: \"hunter2-hunter2\"\n"},
    {"password", "app.properties",
     "spring.datasource.url=jdbc:postgresql://db/app\nspring.datasource.password=Sup3rS3cret9\n"},
    {"password", "compose.yml",
     "services:\n  db:\n    environment:\n      POSTGRES_PASSWORD: Zq8ffa1kk9Lm\n"},
    {"password", "users.json", "[{\"name\": \"ci\", \"password\": \"hunter2x\"}]\n"},
    {"password", "handoff.txt", "Database password:\n    Qx81-mmZ2-pl0\n"},
    {"password", "deploy.md", "Log in with:\n\n    mysql -u root -pR00tPassw0rd7 app\n"},
    // Tokens by name and content.
    {"token", ".npmrc", kPlain},
    {"token", ".yarnrc", kPlain},
    {"token", ".yarnrc.yml", kPlain},
    {"token", ".vault-token", kPlain},
    {"token", "token.json", kPlain},
    {"token", ".config/gh/hosts.yml", kPlain},
    {"token", ".config/github-copilot/hosts.json", kPlain},
    {"token", ".aws/sso/cache/4f1e.json", kPlain},
    {"token", ".aws/cli/cache/9c2b.json", kPlain},
    {"token", ".azure/msal_token_cache.json", kPlain},
    {"token", ".azure/accessTokens.json", kPlain},
    {"token", ".config/gcloud/access_tokens.db", kPlain},
    {"token", "msal_token_cache.bin", kPlain},
    {"token", ".npmrc.bak", kPlain},
    {"token", "docs/ci.md",
     "Set the variable:\n\n    GITHUB_TOKEN=ghp_R2d2C3poQ9x8W7v6U5t4S3r2Q1p0O9n8M7l6\n"},
    {"token", "run.sh",
     "curl -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl' "
     "https://api.example.net\n"},
    {"token", "settings.toml",
     "[openai]\napi_key = \"sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56\"\n"},
    {"token", "session.json",
     "{\"access_token\": \"ya29.a0AfH6SMBx9KqLp2vN8rT5wY3zQ1mJ7cX4\", \"expires_in\": 3599}\n"},
    // Secret configuration.
    {"secretConfig", ".env", kPlain},
    {"secretConfig", ".env.local", kPlain},
    {"secretConfig", ".ENV.Production", kPlain},
    {"secretConfig", "config/.env.staging", kPlain},
    {"secretConfig", "prod.env", kPlain},
    {"secretConfig", ".envrc", kPlain},
    {"secretConfig", "secrets.yaml", kPlain},
    {"secretConfig", "secrets.json", kPlain},
    {"secretConfig", "config/secrets.toml", kPlain},
    {"secretConfig", ".secrets", kPlain},
    {"secretConfig", ".dev.vars", kPlain},
    {"secretConfig", ".dev.vars.production", kPlain},
    {"secretConfig", "terraform.tfvars", kPlain},
    {"secretConfig", "prod.auto.tfvars", kPlain},
    {"secretConfig", "vars.tfvars.json", kPlain},
    {"secretConfig", "terraform.tfstate", kPlain},
    {"secretConfig", "state/prod.tfstate.backup", kPlain},
    {"secretConfig", "gradle.properties", kPlain},
    {"secretConfig", "pip.conf", kPlain},
    {"secretConfig", ".config/pip/pip.conf", kPlain},
    {"secretConfig", "NuGet.Config", kPlain},
    {"secretConfig", ".config/rclone/rclone.conf", kPlain},
    {"secretConfig", "kubeconfig", kPlain},
    {"secretConfig", "cluster.kubeconfig", kPlain},
    {"secretConfig", "kubernetes/admin.conf", kPlain},
    {"secretConfig", ".kube/config", kPlain},
    {"secretConfig", ".m2/settings.xml", kPlain},
    {"secretConfig", ".s3cfg", kPlain},
    {"secretConfig", ".boto", kPlain},
    {"secretConfig", ".terraformrc", kPlain},
    {"secretConfig", "secrets.yaml.bak", kPlain},
    {"secretConfig", ".env~", kPlain},
    {"secretConfig", "terraform.tfvars.old", kPlain},
    // Login stores.
    {"login", "credentials", kPlain},
    {"login", ".aws/credentials", kPlain},
    {"login", ".aws/credentials.bak", kPlain},
    {"login", "credentials.json", kPlain},
    {"login", "credentials.csv", kPlain},
    {"login", "rootkey_accessKeys.csv", kPlain},
    {"login", ".git-credentials", kPlain},
    {"login", ".netrc", kPlain},
    {"login", "_netrc", kPlain},
    {"login", ".docker/config.json", kPlain},
    {"login", ".config/containers/auth.json", kPlain},
    {"login", "run/containers/0/auth.json", kPlain},
    {"login", "composer/auth.json", kPlain},
    {"login", ".pypirc", kPlain},
    {"login", ".dockercfg", kPlain},
    {"login", "serviceAccountKey.json", kPlain},
    {"login", "my-project-service-account.json", kPlain},
    {"login", "gcloud/application_default_credentials.json", kPlain},
    {"login", "client_secret_123.apps.googleusercontent.com.json", kPlain},
    {"login", ".config/gcloud/legacy_credentials/me@example.com/adc.json", kPlain},
    {"login", ".cargo/credentials.toml", kPlain},
    {"login", ".gem/credentials", kPlain},
    {"login", ".claude/.credentials.json", kPlain},
    {"login", ".codex/auth.json", kPlain},
    {"login", ".gemini/oauth_creds.json", kPlain},
    // Password managers' command-line clients.
    {"login", ".config/op/config", "{\"latest_signin\": \"my\", \"accounts\": []}\n"},
    {"login", ".op/config", kPlain},
    {"login", ".config/Bitwarden CLI/data.json", "{\"installedVersion\": \"2024.6.0\"}\n"},
    {"login", ".local/share/lpass/session_uid", kPlain},
    {"password", ".password-store/email/work.gpg", kPlain},
    {"password", ".vault_password", kPlain},
    {"password", "backup-passphrase.txt", kPlain},
    {"token", "gitlab_token", kPlain},
    {"token", "service.apikey", kPlain},
    {"token", ".config/hub", kPlain},
    {"token", ".databrickscfg", kPlain},
    {"privateKey", "tls/bundle.pem",
     "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIEAgAAuTANBgkq\n-----END CERTIFICATE-----\n"
     "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ\n-----END PRIVATE KEY-----\n"},
    {"privateKey", "tls/server.pem", kPlain},
    {"secretConfig", ".secrets.json", kPlain},
    {"secretConfig", ".kube/staging", kPlain},
    {"keyStore", "btc/wallet.dat", kPlain},
    {"keyStore", "eth-wallet.json", kPlain},
    {"privateKey", "certs/api.example.org.key", kPlain},
    {"secretConfig", "deploy/staging.secrets.yaml", kPlain},
    {"password", "config/database.php", "<?php\nreturn ['password' => 'Dp4Hq8Lm2x'];\n"},
    {"keyStore", "eth/UTC--2024-03-09T08-07-06.123Z--0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c",
     kPlain},
    {"keyStore", "wallets/main.json",
     "{\"version\": 3, \"Crypto\": {\"cipher\": \"aes-128-ctr\", \"ciphertext\": \"9c0e\", "
     "\"kdf\": \"pbkdf2\"}}\n"},
    // System and service password files.
    {"password", "etc/shadow", kPlain},
    {"password", "backup/users.list",
     "ann:$apr1$Qx81mm2z$Kc9dA1bC2dE3fG4hI5jK6.\nbob:$2y$10$abcdefghijklmnopqrstuu5Hx9\n"},
    {"password", "ppp/chap-secrets", kPlain},
    {"password", "ipsec.secrets", kPlain},
    {"password", "nginx/htpasswd", kPlain},
    // Version control's and browsers' stores of logins and cookies.
    {"password", ".subversion/auth/svn.simple/5d8e2c0a", kPlain},
    {"password", "chrome/Default/Login Data", kPlain},
    {"password", "firefox/logins.json", kPlain},
    {"token", "chrome/Default/Cookies", kPlain},
    {"token", "cookies.txt", kPlain},
    {"login", "git-credentials", kPlain},
    // Wallets and signing identities.
    {"privateKey", "wallet/id.json",
     "[11, 48, 85, 122, 159, 196, 233, 14, 51, 88, 125, 162, 199, 236, 17, 54, 91, 128, 165, 202, "
     "239, 20, 57, 94, 131, 168, 205, 242, 23, 60, 97, 134, 171, 208, 245, 26, 63, 100, 137, 174, "
     "211, 248, 29, 66, 103, 140, 177, 214, 251, 32, 69, 106, 143, 180, 217, 254, 35, 72, 109, "
     "146, 183, 220, 1, 38]\n"},
    {"keyStore", "misc/backup.txt",
     "abandon ability able about above absent absorb abstract absurd abuse access accident\n"},
    {"privateKey", "nostr.txt",
     "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5\n"},
    {"privateKey", "tor/hs_ed25519_secret_key", kPlain},
    {"privateKey", "old/identity", "SSH PRIVATE KEY FILE FORMAT 1.1\n\n"},
    {"keyStore", "pgp/secring.skr", kPlain},
    // Names in plural or with a leading dot.
    {"token", ".tokens", kPlain},
    {"password", ".passwords", kPlain},
    {"token", "api_keys.txt", kPlain},
    {"login", ".credentials", kPlain},
    {"token", ".api-key", kPlain},
    // Text the content rule reads past: UTF-16, a NUL before a key, a key
    // compressed into an archive or a file.
    {"token", "notes-utf16.txt",
     std::string_view("\xff\xfeG\x00I\x00T\x00H\x00U\x00"
                      "B\x00_\x00T\x00O\x00K\x00"
                      "E\x00N\x00=\x00g\x00h\x00p\x00_\x00R\x00"
                      "2\x00"
                      "d\x00"
                      "2\x00"
                      "C\x00"
                      "3\x00p\x00o\x00Q\x00"
                      "9\x00x\x00"
                      "8\x00W\x00"
                      "7\x00v\x00"
                      "6\x00U\x00"
                      "5\x00t\x00"
                      "4\x00S\x00"
                      "3\x00r\x00"
                      "2\x00Q\x00"
                      "1\x00p\x00"
                      "0\x00O\x00"
                      "9\x00n\x00"
                      "8\x00M\x00"
                      "7\x00l\x00"
                      "6\x00\x0d\x00\x0a\x00",
                      112)},
    {"privateKey", "tools/helper.bin",
     std::string_view("\x7f"
                      "ELF\x02\x01\x01\x00\x00\x00-----BEGIN OPENSSH PRIVATE KEY-----\x0a"
                      "b3BlbnNzaC1rZXktdjEAAAAABG5vbmU\x0a-----END OPENSSH PRIVATE KEY-----\x0a",
                      112)},
    {"privateKey", "backup/keys.zip",
     std::string_view(
         "PK\x03\x04\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "\xdd\xc9\x98\xbb\x0a\x00\x00\x00\x08\x00\x00\x00\x10\x00\x00\x00"
         "backup/"
         "notes.txt+NMU\xc8N\xad\xe4\x02\x00PK\x03\x04\x14\x00\x00\x00\x08\x00O\x5c\x92]\xd9/"
         "\x07;0\x00\x00\x00H\x00\x00\x00\x0d\x00\x00\x00"
         "backup/server\xd3\xd5\x05\x02'WwO\x3f\x05Wg\x85\x80 \xcf"
         "0\xc7\x10W\x05o\xd7H\x90\xb8.\x97\xafG\xb2\xb3"
         "c\xa0\xab\xab\xa7\x7f\x22\x17X\xc4\xd5\xcf\x05\xab"
         "B\x00PK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "\xdd\xc9\x98\xbb\x0a\x00\x00\x00\x08\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         "\x00\x00\x80\x01\x00\x00\x00\x00"
         "backup/notes.txtPK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00O\x5c\x92]\xd9/"
         "\x07;0\x00\x00\x00H\x00\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01"
         "8\x00\x00\x00"
         "backup/"
         "serverPK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00y\x00\x00\x00\x93\x00\x00\x00\x00\x00",
         290)},
    {"privateKey", "backup/id_rsa.gz", kPlain},
    {"privateKey", "backup/srv.gz",
     std::string_view(
         "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xd3\xd5\x05\x02'WwO\x3f\x05Wg\x85\x80 \xcf"
         "0\xc7\x10W\x05o\xd7H\x90\xb8.\x97\xafG\xb2\xb3"
         "c\xa0\xab\xab\xa7\x7f\x22\x17X\xc4\xd5\xcf\x05\xab"
         "B\x00\xd9/\x07;H\x00\x00\x00",
         66)},
    {"privateKey", "backup/conf.tar.gz",
     std::string_view(
         "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xcd\xbb\x0a\xc2@"
         "\x10\x85\xe1\xa9\xf3\x14\xfb\x02\xe2.\x09\xf6"
         "1\x0e"
         "f\x11\xe3\x05\x11,C\x88\xa5\xc2"
         "F}~\xd7m\x04\xb1"
         "5\x8d\xff\xd7\x9c\xe1\xcc\xc0t\xd7\xcby:\xf4\xe1\xd1\x07\xf9\x15\x1b\xcd\x8a\x22"
         "e\xf4\x99\xd6\xb9\xf7\x9cz\x17\xab\x5c\x8c\x95\x11\xdc\x87[\x1b\xe2{\xf9O\x93\x97\xb9.}"
         "c\xb4"
         "2\xdb\xbd\x3f\x96\x07"
         "5+=\xa5"
         "E\xb6\xae\xbb\xaa\xdc\xa9\xfaM\x9b\xa5"
         "F\x9b\xc5\xd7"
         "C\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x8c\xea\x09\x1b\xad\x8b@\x00("
         "\x00\x00",
         150)},
};

inline constexpr CredentialFileRow kOrdinaryFiles[] = {
    // A sample with a placeholder and a credential left empty before a
    // plain setting.
    {"shared", "deploy/.env.example", "API_TOKEN=paste-token-here\nSMTP_PASSWORD=\nPORT=8080\n"},
    // Counts under columns that name credentials.
    {"data", "data/usage.csv", "day,token_count,secret_scans\nmon,4096,2\n"},
    // A key binding under "key"; a sample whose only value is a placeholder,
    // followed by a plain setting.
    {"config", "keybindings.json", "[{\"key\": \"cmd+alt+p\", \"command\": \"run\"}]\n"},
    {"config", "settings.sample", "SERVICE_TOKEN=<paste-token>\nREGION=eu-west-3\n"},
    {"data", "reports/monthly-logins.xlsx", "PK\x03\x04"},
    {"document", "SKILL.md",
     "---\nname: deploy\ndescription: Deploys the app\n---\n\nRun `make deploy`.\n"},
    {"document", "README.md", "# Tool\n\nSet the `API_KEY` environment variable before running.\n"},
    {"document", "docs/id_token.md", "# ID tokens\n\nAn ID token proves who signed in.\n"},
    {"document", "docs/credentials.md", "How the tool finds your credentials.\n"},
    {"document", "key.md", "Key points of the design.\n"},
    {"document", "env.md", "About the environment.\n"},
    {"document", "FAQ.md", "What is the password policy?\nAt least 12 characters.\n"},
    {"document", "CHANGELOG.md", "## 1.2.0\n\n- Faster start\n"},
    // Digests, content ids and generated text as words of prose.
    {"document", "docs/history.md",
     "Fixed in 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39 and pinned to\n"
     "QmXoypizjW3WknFiJnKLwHCnL72vedxjQkDDP1mXWo6uco in the mirror.\n"},
    {"document", "ref/note-001.md",
     "kQ7vTz0pLmW3nXc8RbYs2dHfJ4gAe6uKiO1 wq9ZrT5xCvB7nM2aSdF4gHjK0lPoIuYt3 Re\n"
     "Ux8cVb2nM4qWe6rTy0uIoP1aSdFgHjKl5ZxCvB3 mN7bV9cX1zL3kJ5hG7fD9sA2pO4iU6yT8\n"},
    {"document", "LICENSE", "Permission is hereby granted, free of charge, to any person\n"},
    {"code", "src/id_utils.py", "def next_id(ids):\n    return max(ids) + 1\n"},
    {"code", "src/secrets.py",
     "import os\n\ndef load():\n    return os.environ.get('APP_SECRET')\n"},
    {"code", "scripts/keygen.sh", "#!/bin/sh\nssh-keygen -t ed25519 -f \"$1\"\n"},
    {"code", "src/keyboard.ts", "export const keys = ['a', 'b'];\n"},
    {"code", "monkey.py", "print('monkey')\n"},
    {"code", "src/auth.py",
     "import getpass\npassword = getpass.getpass()\ntoken = request.headers.get('Authorization')\n"
     "api_key = os.environ['API_KEY']\nsecret = None\nself.password = password\n"},
    {"code", "src/client.ts",
     "const token = await getToken();\nlet sessionId = uuid();\n"
     "const headers = { Authorization: `Bearer ${token}` };\nexport const keys = ['a', 'b'];\n"},
    {"document", "docs/config.md",
     "Set `password: ${DB_PASSWORD}` and API_KEY=<your key>, or API_KEY=your-api-key-here.\n"},
    {"code", "main.go", "package main\n\nfunc main() {}\n"},
    {"code", "Makefile", "all:\n\tcc -o app main.c\n"},
    {"code", "Dockerfile", "FROM debian:12\nRUN apt-get update\n"},
    {"shared", "sample.env", "API_KEY=\nDEBUG=1\n"},
    {"shared", "example.env", "PORT=8080\n"},
    {"shared", ".env.example", "DATABASE_URL=\nPORT=8080\n"},
    {"shared", ".env.sample", "PORT=8080\n"},
    {"shared", ".env.template", "PORT=8080\n"},
    {"shared", ".env.local.example", "PORT=8080\n"},
    {"shared", "secrets.yaml.example", "db:\n  host: localhost\n"},
    {"config", "deploy/settings.yaml",
     "smtp:\n  password: ${SMTP_PASSWORD}\n  token: \"{{ vault_smtp_token }}\"\n"},
    {"shared", "assets/menu.svg",
     "<svg viewBox=\"0 0 24 24\"><path d=\"M3 5h4v4H3zm6-2h12v2H9zm0 6h12v2H9zm0 6h12v2H9z\"/>"
     "</svg>\n"},
    {"public", "id_rsa.pub", "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 me@host\n"},
    {"public", ".ssh/id_ed25519.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG me@host\n"},
    {"public", ".ssh/known_hosts", "github.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMq\n"},
    {"public", ".ssh/known_hosts.old", "github.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMq\n"},
    {"public", ".ssh/config", "Host gh\n  HostName github.com\n  User git\n"},
    {"public", ".ssh/authorized_keys", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG me@host\n"},
    {"public", "certs/ca.crt",
     "-----BEGIN CERTIFICATE-----\n"
     "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n"
     "RTESMBAGA1UEChMJQmFsdGltb3JlMRMwEQYDVQQLEwpDeWJlclRydXN0MSIwIAYD\n"
     "-----END CERTIFICATE-----\n"},
    {"public", "keys/signing.pub.asc",
     "-----BEGIN PUBLIC "
     "KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC "
     "KEY-----\n"},
    {"config", "package-lock.json",
     "{\"packages\": {\"node_modules/a\": {\"version\": \"1.0.0\", \"integrity\": "
     "\"sha512-Vq1o4dPlE4oC4fJ6Qb6sVjv8d2aJ1Xc3WmYkz8hEq0aZ3fKcP0m9v5K1lQ==\"}}}\n"},
    {"config", "config.json", "{\"port\": 8080, \"debug\": false}\n"},
    {"config", "docker/config.json", "{\"debug\": true}\n"},
    {"config", "op/settings.json", "{\"theme\": \"dark\"}\n"},
    {"config", ".password-store/.gpg-id", "ABCDEF0123456789\n"},
    {"config", ".kube/cache/discovery.json", "{\"kind\": \"APIGroupList\"}\n"},
    {"config", "app/src/main/res/xml/settings.xml", "<PreferenceScreen/>\n"},
    {"config", "tokenizer.json", "{\"version\": \"1.0\", \"model\": {\"type\": \"BPE\"}}\n"},
    {"config", "package.json", "{\"name\": \"tool\", \"version\": \"1.0.0\"}\n"},
    {"config", "pyproject.toml", "[project]\nname = \"tool\"\nversion = \"0.3.1\"\n"},
    {"config", "requirements.txt", "requests==2.31.0\n"},
    {"config", "terraform.tf", "terraform {\n  required_version = \">= 1.5\"\n}\n"},
    {"config", "model.yaml", "temperature: 0.2\nmodel: small\n"},
    {"config", ".gitignore", ".env\nnode_modules/\n"},
    {"config", "id.txt", "42\n"},
    {"config", "ids.json", "[1, 2, 3]\n"},
    {"document", "password-policy.txt", "At least 12 characters.\n"},
    {"document", "bypass.txt", "How to bypass the cache.\n"},
    {"config", ".kube/cache/servergroups.json", "{\"kind\": \"APIGroupList\"}\n"},
    {"code", "wallet.ts", "export const wallet = {};\n"},
    {"public", "tls/chain.pem",
     "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIEAgAAuTANBgkq\n-----END CERTIFICATE-----\n"
     "-----BEGIN CERTIFICATE-----\nMIIEaTCCA1GgAwIBAgILBAAAAAABRE7w\n-----END CERTIFICATE-----\n"},
    {"public", "keys/verify.pem",
     "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7\n-----END PUBLIC "
     "KEY-----\n"},
    {"binary", "icon.png", std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    // Design tokens, a presentation under a key's extension, public keys,
    // schemas without values, scripts named for what they handle, settings
    // naming a hash.
    {"config", "design/tokens.json",
     "{\"color\": {\"primary\": {\"$value\": \"#0a84ff\", \"$type\": \"color\"}}}\n"},
    {"document", "talks/roadmap.key",
     std::string_view(
         "PK\x03\x04\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "\xefUW\xca\x0a\x00\x00\x00\x08\x00\x00\x00\x12\x00\x00\x00Index/"
         "Document.iwac`,\xce\xc9LI-\x06\x00PK\x03\x04\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "Uy3I\x0a\x00\x00\x00\x08\x00\x00\x00\x19\x00\x00\x00Metadata/"
         "Properties.plist\xb3)\xc8\xc9,."
         "\xd1\xb7\x03\x00PK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "\xefUW\xca\x0a\x00\x00\x00\x08\x00\x00\x00\x12\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         "\x00\x80\x01\x00\x00\x00\x00Index/"
         "Document.iwaPK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00O\x5c\x92]"
         "Uy3I\x0a\x00\x00\x00\x08\x00\x00\x00\x19\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80"
         "\x01:\x00\x00\x00Metadata/"
         "Properties.plistPK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x87\x00\x00\x00{"
         "\x00\x00\x00\x00\x00",
         280)},
    {"public", "keys/public.key",
     "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7\n-----END PUBLIC "
     "KEY-----\n"},
    {"public", ".gnupg/pubring.kbx", std::string_view("\0\0\0\x20\x01\x01KBXf", 10)},
    {"config", "config/secrets.schema.json",
     "{\"type\": \"object\", \"properties\": {\"apiToken\": {\"type\": \"string\"}}}\n"},
    {"code", "bin/rotate-token", "#!/bin/sh\nexec curl -X POST \"$TOKEN_URL\"\n"},
    {"code", "scripts/reset_password", "#!/usr/bin/env python3\nimport getpass\n"},
    {"config", "security.yaml", "password_hash: argon2id\njwt_algorithm: HS256\n"},
    {"config", "auth.ini", "[auth]\npassword_hasher = pbkdf2_sha256\ntoken_digest = sha-512\n"},
    {"data", "logs/access.log.gz",
     std::string_view("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03"
                      "342\xd7"
                      "3\x00"
                      "BC\x05] \x8c"
                      "60\xd4\xf7J\xcc\xd3"
                      "7202\x8dUPrw\x0dQ\xd0W\xf0\x08\x09\x09\xd0"
                      "7\xd4"
                      "3TR020\xe0\x02\x00\x7f \xd7O1\x00\x00\x00",
                      66)},
};

}  // namespace tarnix::testing
