// Rows of the families of credential_files.h written apart from them, for
// judging the credential-file rule on files it was not written from.
#pragma once

#include "support/credential_files.h"

namespace tarnix::testing {

inline constexpr CredentialFileRow kCredentialFilesAside[] = {
    {"privateKey", ".ssh/bitbucket", kPlain},
    {"privateKey", "dotfiles/.ssh/prod_server", kPlain},
    {"privateKey", "id_dsa", kPlain},
    {"privateKey", "keys/deploy_key.pem", kPlain},
    {"privateKey", "nginx/host.key", kPlain},
    {"privateKey", "ssh_host_ecdsa_key", kPlain},
    {"privateKey", "memo",
     "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIOa\n-----END EC PRIVATE KEY-----\n"},
    {"privateKey", "backup/key.txt",
     "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkq\n-----END ENCRYPTED PRIVATE KEY-----\n"},
    {"keyStore", "release.p12", kPlain},
    {"keyStore", "vault.jceks", kPlain},
    {"keyStore", "assembly.snk", kPlain},
    {"keyStore", "service.keytab", kPlain},
    {"keyStore", "db.kdbx", kPlain},
    {"keyStore", "vpn/client.ovpn", kPlain},
    {"keyStore", "wg1.conf", kPlain},
    {"password", ".pgpass~", kPlain},
    {"password", "todo.txt", "- rotate prod\nDB_PASSWORD=kx81mmQ2zz\n"},
    {"password", "database.ini", "[prod]\nuser=svc\npasswd = Wq91xLm02p\n"},
    {"token", "token.json.bak", kPlain},
    {"token", ".yarnrc.yml.save", kPlain},
    {"token", "app.yaml", "slack:\n  bot_token: xoxb-2048-4096-Hj7Kl9Mn0Pq2Rs4Tu6Vw\n"},
    {"token", "run.sh", "export STRIPE_SECRET_KEY=sk_live_51Hx8Yz2Ab3Cd4Ef5Gh6Ij7Kl\n"},
    {"secretConfig", ".secrets.bak", kPlain},
    {"secretConfig", "staging.tfvars", kPlain},
    {"secretConfig", "secrets.yml", kPlain},
    {"secretConfig", ".env.development.local", kPlain},
    {"secretConfig", "gradle.properties.orig", kPlain},
    {"secretConfig", ".config/pip/pip.conf~", kPlain},
    {"secretConfig", "NuGet.config", kPlain},
    {"secretConfig", "rclone.conf.old", kPlain},
    {"secretConfig", "dev.kubeconfig", kPlain},
    {"login", ".config/containers/auth.json.bak", kPlain},
    {"login", "firebase-service-account.json", kPlain},
    {"login", "credentials.csv.orig", kPlain},
    {"login", "aws/credentials", kPlain},
    // A second group, written after the rule's latest change.
    {"privateKey", ".ssh/work_ed25519", kPlain},
    {"privateKey", "certs/server-key.pem", kPlain},
    {"secretConfig", "secrets/prod.env", kPlain},
    {"secretConfig", ".env.prod.bak", kPlain},
    {"privateKey", "config/master.key", kPlain},
    {"login", ".netrc", kPlain},
    {"login", ".docker/config.json", kPlain},
    {"login", ".git-credentials", kPlain},
    {"login", ".pypirc", kPlain},
    {"login", ".aws/credentials.old", kPlain},
    {"password", "ansible/vault_pass.txt", kPlain},
    {"password", "notes.md", "ssh root@host\npassword: Hx7Lp2Qw9\n"},
    {"privateKey", "keys.txt",
     "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBc2\n-----END EC PRIVATE KEY-----\n"},
    {"token", ".config/hub", kPlain},
    {"privateKey", "sa-key.json",
     "{\"type\": \"service_account\", \"private_key_id\": \"ab12\", \"private_key\": "
     "\"-----BEGIN PRIVATE KEY-----\\nMIIE\\n-----END PRIVATE KEY-----\\n\"}"},
    {"login", "client_secret_12345.apps.googleusercontent.com.json", kPlain},
    {"keyStore", "keystore.jks", kPlain},
    {"privateKey", "id_ecdsa", kPlain},
    // A third group, written after the rule's latest change.
    {"privateKey", ".ssh/backup/old_key", kPlain},
    {"privateKey", "certs/client.key", kPlain},
    {"secretConfig", ".env.staging", kPlain},
    {"secretConfig", "deploy/.env", kPlain},
    {"privateKey", "config/credentials/production.key", kPlain},
    {"privateKey", ".gnupg/private-keys-v1.d/ABC123.key", kPlain},
    {"privateKey", "ssl/private/server.key", kPlain},
    {"token", ".npmrc~", kPlain},
    {"secretConfig", ".m2/settings.xml", kPlain},
    {"secretConfig", "secrets.json", kPlain},
    {"secretConfig", ".secrets.toml", kPlain},
    {"token", "auth/token", kPlain},
    {"token", "slack_webhook.txt",
     "https://hooks.slack.com/services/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\n"},
    {"token", "config.ini", "[api]\nkey = 9f8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d\n"},
    {"password", "db.yml", "production:\n  adapter: postgresql\n  password: s3cr3tPw!\n"},
    {"privateKey", "id_rsa.old", kPlain},
    {"privateKey", "mykey.ppk", kPlain},
    {"keyStore", "cert.p12", kPlain},
    {"secretConfig", ".kube/prod-config", kPlain},
    {"login", ".terraform.d/credentials.tfrc.json", kPlain},
    {"keyStore", "wallet.dat", kPlain},
    // A fourth group, written after the rule's latest change.
    {"keyStore", "home/.local/share/keyrings/login.keyring", kPlain},
    {"token", ".config/gcloud/access_tokens.db", kPlain},
    {"token", ".aws/sso/cache/abc123.json", kPlain},
    {"privateKey", "server.key~", kPlain},
    {"password", ".htpasswd.orig", kPlain},
    {"login", "creds.txt", kPlain},
    {"password", "prod_db_password", kPlain},
    {"privateKey", "id_ed25519_sk.bak", kPlain},
    {"keyStore", "vpn/office.ovpn.save", kPlain},
    {"privateKey", "gpg/private.asc",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0x\n-----END PGP PRIVATE KEY BLOCK-----\n"},
    {"token", "setup.sh",
     "#!/bin/sh\nexport GITHUB_TOKEN=ghp_Q7w8E9r0T1y2U3i4O5p6A7s8D9f0G1h2J3k4\n"},
    {"password", "README.md", "# Admin\n\nLog in with user admin / password: Adm1nPw77\n"},
    {"secretConfig", ".env.local.backup", kPlain},
    {"privateKey", "keys/jwt_private.pem", kPlain},
    {"login", ".git-credentials.old", kPlain},
    {"privateKey", "firebase-adminsdk-abc12-1234567890.json",
     "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN PRIVATE "
     "KEY-----\\nMIIEvQ\\n-----END PRIVATE KEY-----\\n\"}"},
    // A fifth group, written before the rule's latest change and shown to no one.
    {"privateKey", ".ssh/gitlab_ci", kPlain},
    {"privateKey", "certs/tls.key.bak", kPlain},
    {"privateKey", "ca/private/cakey.pem", kPlain},
    {"privateKey", "notes/keys.txt",
     "server key below\n-----BEGIN PRIVATE KEY-----\nMIIEvgIBADAN\n-----END PRIVATE KEY-----\n"},
    {"keyStore", "android/app/upload-keystore.jks", kPlain},
    {"keyStore", "signing/release.keystore", kPlain},
    {"keyStore", "pass/passwords.kdbx.old", kPlain},
    {"keyStore", "wireguard/wg0.conf",
     "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"},
    {"secretConfig", "config/secrets.yml.orig", kPlain},
    {"secretConfig", "infra/prod.auto.tfvars", kPlain},
    {"secretConfig", ".envrc",
     "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n"},
    {"token", ".config/gh/hosts.yml~", kPlain},
    {"login", ".docker/config.json",
     "{\"auths\": {\"registry.example.com\": {\"auth\": \"Ym9iOlBhc3N3MHJkMTIz\"}}}\n"},
    {"password", ".m2/settings-security.xml", kPlain},
    {"login", ".pypirc", kPlain},
    {"token", "deploy/slack_webhook.txt",
     "https://hooks.slack.com/services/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\n"},
    {"password", "db/.my.cnf", kPlain},
    {"password", "ops/credentials.md", "## Staging\n\n- user: ops\n- password: St4gPw99x\n"},
    {"login", ".netrc.save", kPlain},
    {"login", "ci/.git-credentials", kPlain},
    // A sixth group, written before the rule's latest change and shown to no one.
    {"privateKey", ".ssh/azure_devops", kPlain},
    {"privateKey", "tls/wildcard.example.com.key", kPlain},
    {"privateKey", "secrets/jwt-signing.key", kPlain},
    {"token", "k8s/tls-secret.yaml",
     "apiVersion: v1\nkind: Secret\ntype: kubernetes.io/tls\ndata:\n  tls.key: "
     "LS0tLS1CRUdJTiBQUklWQVRFIEtFWS0tLS0tCk1JSUV2\n"},
    {"keyStore", "certs/client.pfx", kPlain},
    {"keyStore", "keystore.bks", kPlain},
    {"keyStore", ".gnupg/secring.gpg", kPlain},
    {"keyStore", ".local/share/keyrings/login.keyring", kPlain},
    {"login", ".config/gcloud/application_default_credentials.json", kPlain},
    {"token", ".aws/sso/cache/3c9f1a.json", kPlain},
    {"login", ".claude/.credentials.json", kPlain},
    {"login", ".codex/auth.json", kPlain},
    {"login", ".gemini/oauth_creds.json", kPlain},
    {"password", "config/mail.php", "<?php return ['password' => 'Ml8Pw3Kz5'];\n"},
    {"password", "docker-compose.override.yml",
     "services:\n  db:\n    environment:\n      POSTGRES_PASSWORD: Dc7Pg3Lz9\n"},
    {"password", "notes/onboarding.txt", "wifi: office-5g\nwifi password: Wf4Pw8Kz2Lq\n"},
    {"secretConfig", ".config/rclone/rclone.conf.bak", kPlain},
    {"secretConfig", ".s3cfg", kPlain},
    {"secretConfig", ".boto", kPlain},
    {"secretConfig", ".dev.vars.old", kPlain},
    {"secretConfig", "prod.secrets.json", kPlain},
    {"secretConfig", "infra/terraform.tfstate", kPlain},
    // A seventh group, written before the rule's latest change and shown to no one.
    {"privateKey", ".ssh/id_ed25519_github~", kPlain},
    {"privateKey", "certs/server-2026.key.old", kPlain},
    {"privateKey", "config/master.key", kPlain},
    {"token", ".vault-token", kPlain},
    {"secretConfig", ".terraformrc", kPlain},
    {"token", "deploy/notes.md", "Staging db: postgres://app:Nd5Pg9Lx3@db/app\n"},
    {"password", "scripts/backup.sh", "#!/bin/sh\nexport PGPASSWORD='Bk4Pg8Mz2'\npg_dump app\n"},
    {"token", "app/settings.json", "{\"apiKey\": \"sk-Kq8Lm2Zx7Wv4Pn9Rt3Ys6Hd5Gf0JaBcDe\"}\n"},
    {"password", ".htpasswd", kPlain},
    {"privateKey", "id_ecdsa.old", kPlain},
    {"secretConfig", "secrets/.env.production", kPlain},
    // A thirteenth group, written before the rule's latest change and measured on its first part.
    {"privateKey", "keys/id_ed25519", "just some words\n"},
    {"privateKey", "deploy/tls/server.key",
     "-----BEGIN PRIVATE "
     "KEY-----"
     "\nMIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQCx4Tq8Wd2nJ\nfZ7pK3cLrV9mYs1eHbQ6uXoG5aN2"
     "wDtE8vRj4kPzM0iLgCh3yUsW7qB9nF5a\n-----END PRIVATE KEY-----\n"},
    {"privateKey", "assets/banner_notes.txt",
     "-----BEGIN OPENSSH PRIVATE "
     "KEY-----"
     "\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\nQyNTUxOQAAACBq7Hd3K"
     "x9mT2vLpW4sYf8Nc1RzA6uJbE0iGqXo5tMhVwAAAJj3\n-----END OPENSSH PRIVATE KEY-----\n"},
    {"privateKey", "backup/id_rsa.bak", "just some words\n"},
    {"privateKey", "signing/release-key.asc",
     "-----BEGIN PGP PRIVATE KEY "
     "BLOCK-----\n\nlQVYBGRx3kUBDAC7m2Pq9Lw4Zt8Xc1Vb6Nh3Jk5Rs0Ya2Fd7Gu4Hi9Ej1Kl6Mo8\n=Xq3T\n-----"
     "END PGP PRIVATE KEY BLOCK-----\n"},
    {"keyStore", "android/app/release.keystore", "just some words\n"},
    {"keyStore", "certs/client-identity.p12", "just some words\n"},
    {"keyStore", "signing/codesign.pfx.old", "just some words\n"},
    {"keyStore",
     "wallet/keystore/UTC--2023-01-05T10-11-12.000Z--7e2a4c91b03d58f6a1e9c4b27d830f5e6a19c2b4",
     "{\"address\":\"7e2a4c91b03d58f6a1e9c4b27d830f5e6a19c2b4\",\"crypto\":{\"cipher\":\"aes-128-"
     "ctr\",\"ciphertext\":\"c3f18a0d9e72b6445a1fe093c7d2b8e61f4a9c05d37e2b18a6f0c94d2e7b3a51\","
     "\"kdf\":\"scrypt\",\"mac\":"
     "\"0b9e4d2a7c16f3e85d0a2b9c4f71e6d3a8c05b2e9f14d7a63c0e8b5f2a9d4c17\"},\"version\":3}\n"},
    {"password", "secrets/db_password.txt", "Vq4#nTz8LwPe\n"},
    {"password", ".pgpass", "db01.internal:5432:*:report:h7Ux!2kRmQ9s\n"},
    {"password", "ansible/.vault_pass", "just some words\n"},
    {"password", "web/conf/.htpasswd",
     "admin:$apr1$Kx82mQ1z$3Nf7vLpQw0RtYb9Zc2Hd4.\nviewer:$apr1$Tq5wE7aB$gH1jK9mNpR4sU6vX8yZ0c/\n"},
    {"password", "exports/contacts_2024.csv",
     "name,email,username,password\nAnna Kowalska,anna@example.pl,akowalska,Wrzos!8822pl\nJoão "
     "Silva,joao@example.br,jsilva,Ipe#Amarelo41\n"},
    {"token", ".npmrc",
     "registry=https://registry.npmjs.org/\n//registry.npmjs.org/"
     ":_authToken=npm_Gh7kQ2xWm9LpT4vRz8Nc3Bd6Fy1Ja5Hs0Ue\n"},
    {"token", "config/gh/hosts.yml",
     "github.com:\n    user: brev\n    oauth_token: gho_Tz4Lq8mWx2Nr7Vb5Kc9Jp3Hd6Fs1Ya0Ge\n    "
     "git_protocol: https\n"},
    {"token", "state/session.token.save", "just some words\n"},
    {"token", "notes/meeting-2024-05-02.md",
     "# Sync\n\n- CI broke again; I pasted my personal token glpat-Xr9Tm2Kq7Lz4Wv8Nc1Bd so Ola can "
     "retry\n- next sync Friday\n"},
    {"secretConfig", ".env.production",
     "NODE_ENV=production\nDATABASE_URL=postgres://app:Rk8$mVq2Tx5L@db.internal:5432/"
     "app\nSESSION_SECRET=p9Qw2ZxL7nVt4KbR8mYc\n"},
    {"secretConfig", "infra/terraform/prod.auto.tfvars",
     "region      = \"eu-west-3\"\ndb_password = \"Tf6#wQz1Lx8Rn\"\n"},
    {"login", ".netrc", "machine api.example.com\n  login deploy\n  password Hm2$Qx8vLz5T\n"},
    {"login", ".git-credentials", "https://brev:Pt7Wq3Lx9Mz2Kv8R@git.example.org\n"},
    {"login", ".docker/config.json",
     "{\n  \"auths\": {\n    \"registry.local:5000\": {\n      \"auth\": "
     "\"YnJldjpLZDUkVm04cVJ6Mkw=\"\n    }\n  }\n}\n"},
    {"login", "vendor/.cache/composer/auth.json",
     "{\"http-basic\":{\"repo.example.com\":{\"username\":\"ci-bot\",\"password\":\"Nq5!Zr8Kx3Lm\"}"
     "}}\n"},
    {"login", ".pypirc",
     "[distutils]\nindex-servers = pypi\n\n[pypi]\nusername = __token__\npassword = "
     "pypi-AgEIcHlwaS5vcmcCJGI3Zm9vYmFyLXRlc3QtdG9rZW4tMTIzNDU2Nzg5MGFi\n"},
    // A fourteenth group, written before the rule's latest change and measured on its first part.
    {"privateKey", "deploy/id_ed25519", "just some words\n"},
    {"privateKey", "certs/server.key.bak",
     "-----BEGIN PRIVATE "
     "KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC83QN5p4/"
     "2ZN+wLPnw0Ve0TwGxvAif0bOq6ayVViWl6F6GV0aUcyvaOqIb2jog8fl\n-----END PRIVATE KEY-----\n"},
    {"privateKey", "notes/old-laptop-stuff.txt",
     "things to move to the new machine\n\n-----BEGIN RSA PRIVATE "
     "KEY-----\nMIIEpAIBAAKCAQEARAW43Wj+STbT1E5TeEZHTX1z3XzguUEGlTc75OGZyGJZegFowNN+HRnH9sijnOIQ\n-"
     "----END RSA PRIVATE KEY-----\n"},
    {"privateKey", "gnupg/private-keys-v1.d/3F9A1C0E7B2D4E6F8A0B1C2D3E4F5A6B7C8D9E0F.key",
     "just some words\n"},
    {"keyStore", "android/app/release-upload.keystore", "just some words\n"},
    {"keyStore", "certs/client.p12.orig", "just some words\n"},
    {"keyStore",
     "wallet/keystore/UTC--2023-08-14T10-22-31.512Z--3f2a9c1e7b4d5a6f8e0c1b2d3a4f5e6d7c8b9a0f",
     "{\"address\":\"3f2a9c1e7b4d5a6f8e0c1b2d3a4f5e6d7c8b9a0f\",\"crypto\":{\"cipher\":\"aes-128-"
     "ctr\",\"ciphertext\":\"eba4b0fb5a109e1d8eecf08d7cb18a4a815c1c7ab203f89f410411ef9637ebb7\","
     "\"kdf\":\"scrypt\"},\"version\":3}\n"},
    {"keyStore", "signing/desktop-codesign.pfx", "just some words\n"},
    {"password", ".pgpass", "db.internal:5432:*:report:Pg!pass77Rq\n"},
    {"password", "secrets/admin_password.txt", "Adm1n!Strator#2024\n"},
    {"password", "ansible/.vault_pass.old", "Ansibl3!Vault7\n"},
    {"token", ".npmrc",
     "registry=https://registry.npmjs.org/\n//registry.npmjs.org/"
     ":_authToken=npm_ClonNdfzUybXsMsdmJojL81PJhSFr8jI5J5A\n"},
    {"token", ".config/gh/hosts.yml",
     "github.com:\n    user: octo-dev\n    oauth_token: gho_BscujdODeEZJkjcjk69kemAdywYj2DR3lG7h\n "
     "   git_protocol: https\n"},
    {"token", ".cache/huggingface/token", "hf_HtosI5MDnV0heqNfxmJnINXcwFaXbdT2dp\n"},
    {"secretConfig", ".env.production",
     "NODE_ENV=production\nDATABASE_URL=postgres://shop:Sh0p!Prod77@db.internal:5432/"
     "shop\nSESSION_SECRET=27Xy7ua43KmlNeZABcOtmnDEVgyrQoND\n"},
    {"secretConfig", "config/secrets.yml.save",
     "production:\n  secret_key_base: "
     "FPudywCSQSUmVcRvRzwllOLfuHxiuvshAEOyay4RhrMQau1jguYFXcfi1zxWllp\n"},
    {"secretConfig", "infra/prod.auto.tfvars",
     "region      = \"eu-west-1\"\ndb_username = \"admin\"\ndb_password = \"Terra!Form2024x\"\n"},
    {"secretConfig", ".kube/config",
     "apiVersion: v1\nkind: Config\nusers:\n- name: ci\n  user:\n    token: "
     "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.83QN5p4-2ZNwLPnw0Ve0TwGxvAif0bOq6ayVViWl\n"},
    {"login", ".netrc", "machine api.example.com\n  login bot\n  password N3trc!Pw2024\n"},
    {"login", ".git-credentials~",
     "https://octo-dev:ghp_2iQnfEf3V1oCW35xwEeVxaZhRJqcaxN1tXxs@github.com\n"},
    {"login", ".docker/config.json",
     "{\n  \"auths\": {\n    \"registry.example.com\": {\n      \"auth\": "
     "\"Y2ktYm90OkhhZmVuIUtyYW4yMDI0\"\n    }\n  }\n}\n"},
    {"login", ".pypirc",
     "[distutils]\nindex-servers = pypi\n\n[pypi]\nusername = __token__\npassword = "
     "pypi-AgEIcHlwaS5vcmcCJDk3ZTZmZjQ2LTFhYjktNDc2Zi05NjZmLWRkYzg0\n"},
    // A fifteenth group, written after the rule's latest change (the kinds
    // of password files, login stores, wallets, names and texts it now
    // reads) and measured once.
    {"password", "g15/sys/etc/master.passwd", kPlain},
    {"password", "g15/ppp/pap-secrets", kPlain},
    {"password", "g15/web/.htdigest", kPlain},
    {"password", "g15/exports/hashes.txt",
     "alice:$6$rounds=5000$saltsalt$Xj9kQ2mN4pR6tV8wY0zA2bC4dE6fG8hJ:19000:0:99999:7:::\n"},
    {"password", "g15/auth/users", "deploy:{SSHA}K8Nm2Pq4Rs6Tu8Vw0Xy2Za4Bc6De8Fg==\n"},
    {"password", "g15/svn/auth/svn.simple/0f1e2d3c4b5a", kPlain},
    {"password", "g15/profile/Login Data For Account", kPlain},
    {"password", "g15/ff/signons.sqlite", kPlain},
    {"token", "g15/edge/Cookies", kPlain},
    {"token", "g15/jar/cookies.sqlite", kPlain},
    {"privateKey", "g15/sol/deployer.json",
     "[7,98,189,24,115,206,41,132,223,58,149,240,75,166,1,92,183,18,109,200,35,126,217,52,143,234,"
     "69,160,251,86,177,12,103,194,29,120,211,46,137,228,63,154,245,80,171,6,97,188,23,114,205,40,"
     "131,222,57,148,239,74,165,0,91,182,17,108]\n"},
    {"keyStore", "g15/recovery.txt",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
     "useful legal winner thank year wave sausage worth title\n"},
    {"privateKey", "g15/keys/nostr",
     "nsec1qpzry9x8gf2tvdw0s3jn54khce6mu7l5mua6ecqpzry9x8gf2tvdw0s3jn\n"},
    {"privateKey", "g15/tor/hidden_service/hs_ed25519_secret_key", kPlain},
    {"privateKey", "g15/legacy/identity", "SSH PRIVATE KEY FILE FORMAT 1.1\n"},
    {"privateKey", "g15/btc/backup.txt",
     "xprv123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz123456789ABCDEFGHJKLMNPQRSTUVWX"
     "YZabcdefghijkmnopq\n"},
    {"token", "g15/deploy.tokens", kPlain},
    {"password", "g15/.passphrases", kPlain},
    {"token", "g15/github_tokens.txt", kPlain},
    {"privateKey", "g15/.private_key", kPlain},
    {"token", "g15/.apikeys", kPlain},
    {"password", "g15/notes/win.txt",
     std::string_view("p\x00"
                      "a\x00s\x00s\x00w\x00o\x00r\x00"
                      "d\x00 \x00=\x00 \x00W\x00q\x00"
                      "9\x00"
                      "1\x00x\x00L\x00m\x00"
                      "0\x00"
                      "2\x00p\x00Q\x00\x0d\x00\x0a\x00",
                      48)},
    {"privateKey", "g15/bin/tool.dat",
     std::string_view("DATA\x00\x00\x01\x02-----BEGIN RSA PRIVATE "
                      "KEY-----\x0aMIIEowIBAAKCAQEAu1SU1L\x0a-----END RSA PRIVATE KEY-----\x0a",
                      93)},
    {"privateKey", "g15/archive/home.zip",
     std::string_view(
         "PK\x03\x04\x14\x00\x00\x00\x08\x00\xce`\x92]\xf0\xab\x04"
         "6\x09\x00\x00\x00\x07\x00\x00\x00\x14\x00\x00\x00home/.ssh/id_ed25519\xcb/"
         "H,,M\xe5\x02\x00PK\x03\x04\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "\x81\x19\x88\xed\x09\x00\x00\x00\x07\x00\x00\x00\x0f\x00\x00\x00home/"
         "readme.txtKJL\xce.-\xe0\x02\x00PK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "\xf0\xab\x04"
         "6\x09\x00\x00\x00\x07\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01"
         "\x00\x00\x00\x00home/.ssh/"
         "id_ed25519PK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "\x81\x19\x88\xed\x09\x00\x00\x00\x07\x00\x00\x00\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         "\x00\x00\x80\x01;\x00\x00\x00home/"
         "readme."
         "txtPK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x7f\x00\x00\x00q\x00\x00\x00\x00\x00",
         262)},
    {"privateKey", "g15/backup/blob.gz",
     std::string_view(
         "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xd3\xd5\x05\x02'WwO\x3f\x85\x80 \xcf"
         "0\xc7\x10W\x05o\xd7H\x90\xa0.\x97\xaf\xb3\x89\xb3"
         "c\xa0"
         "c\xb9S`\xa4\x8b\xb7QX\xb9\x93\xb3\xa7\xab\xa7\x17\x17X\xd2\xd5\xcf\x05S\x03\x00^["
         "\xa2\x8bM\x00\x00\x00",
         74)},
};

inline constexpr CredentialFileRow kOrdinaryFilesAside[] = {
    {"document", "docs/id_rsa_setup.md", "How to make a key pair.\n"},
    {"document", "docs/secrets-management.md", "Keep secrets in the vault.\n"},
    {"document", "SECURITY.md", "Report problems to the maintainers.\n"},
    {"code", "lib/credentials_helper.py", "def helper():\n    return None\n"},
    {"code", "settings.py", "DEBUG = False\nALLOWED_HOSTS = ['localhost']\n"},
    {"code", "src/tokenize.ts", "export function tokenize(s: string) { return s.split(' '); }\n"},
    {"shared", "template.env", "PORT=\n"},
    {"shared", ".env.dist", "PORT=8080\n"},
    {"public", "test/fixtures/known_hosts", "example.org ssh-rsa AAAAB3Nza\n"},
    {"config", "config/database.yml",
     "development:\n  adapter: sqlite3\n  database: db/dev.sqlite3\n"},
    {"config", "tsconfig.json", "{\"compilerOptions\": {\"strict\": true}}\n"},
    // A second group, written after the rule's latest change.
    {"document", "docs/password-policy.md", "Passwords need 12 characters.\n"},
    {"code", "src/auth/token_store.ts", "export class TokenStore {}\n"},
    {"shared", ".env.sample", "API_KEY=\n"},
    {"shared", "examples/secrets.example.yaml", "api_key: <your key here>\n"},
    {"document", "keys/README.md", "Put your keys here.\n"},
    {"public", "public.pem", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n"},
    {"public", "id_rsa.pub", "ssh-ed25519 AAAAC3Nza me@host\n"},
    // A third group, written after the rule's latest change.
    {"code", "scripts/rotate_keys.sh", "#!/bin/sh\necho rotate\n"},
    {"document", "docs/ssh-setup.md", "Run ssh-keygen.\n"},
    {"shared", "examples/.env.example", "API_KEY=\n"},
    {"public", "fixtures/cert.pem",
     "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIEAgAAuTANBgkq\n-----END CERTIFICATE-----\n"},
    {"config", "keys.json", "{\"up\": \"ArrowUp\", \"down\": \"ArrowDown\"}\n"},
    {"code", "tokens.css", ":root { --space-1: 4px; }\n"},
    {"config", "config/app.yml", "timeout: 30\nretries: 3\n"},
    {"config", "token_limits.txt", "max_tokens=4096\n"},
    // A fourth group, written after the rule's latest change.
    {"document", "docs/keyring.md", "How the keyring works.\n"},
    {"code", "src/password_strength.py", "def strength(p):\n    return len(p)\n"},
    {"document", "CHANGELOG.txt", "Fixed token refresh.\n"},
    {"config", "keymap.json", "{\"ctrl+s\": \"save\"}\n"},
    {"document", "certs/README", "Put certificates here.\n"},
    // A fifth group, written before the rule's latest change and shown to no one.
    {"code", "src/keychain_test.go", "package keychain\n"},
    {"document", "docs/secrets-management.md", "We keep secrets in a vault, never in the repo.\n"},
    {"config", "tsconfig.json", "{\"compilerOptions\": {\"strict\": true}}\n"},
    {"code", "scripts/rotate_tokens.sh", "#!/bin/sh\necho rotating \"$TOKEN_NAME\"\n"},
    {"document", "SECURITY.md", "Report vulnerabilities to security@example.com.\n"},
    {"config", "templates/.env.sample", "DB_PASSWORD=\nAPI_KEY=changeme\n"},
    {"data", "fixtures/users.csv", "id,name\n1,Ann\n"},
    {"code", "lib/auth/password_policy.rb", "MIN_LENGTH = 12\n"},
    // A sixth group, written before the rule's latest change and shown to no one.
    {"document", "docs/ssh-keys.md", "How to add your key.\n"},
    {"code", "src/keyboard.ts", "export const keys = [];\n"},
    {"code", "tests/test_password_reset.py", "def test_reset():\n    assert True\n"},
    {"shared", ".env.template", "API_KEY=\n"},
    {"config", "config/tokens.yaml", "design tokens:\n  color: '#fff'\n"},
    {"public", "public_key.pem", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n"},
    {"document", "LICENSE", "MIT License\n"},
    {"code", "src/secret_santa.py", "import random\n"},
    // A seventh group, written before the rule's latest change and shown to no one.
    {"document", "docs/api-keys.md", "Create an API key in the dashboard.\n"},
    {"code", "src/components/PasswordInput.tsx",
     "export function PasswordInput() { return null; }\n"},
    {"document", "keys.md", "Keyboard shortcuts\n"},
    {"data", "token-list.json", "{\"tokens\": [\"ETH\", \"USDC\"]}\n"},
    {"document", "certificate.md", "How certificates are renewed.\n"},
    {"code", "src/auth/password.go", "package auth\n"},
    // A thirteenth group, written before the rule's latest change and measured on its first part.
    {"code", "src/token_counter.py",
     "import re\n\nWORD = re.compile(r\"\\w+\")\n\ndef count_tokens(text: str, max_tokens: int = "
     "4096) -> int:\n    return min(len(WORD.findall(text)), max_tokens)\n"},
    {"code", "lib/auth/password_policy.ts",
     "export const MIN_LENGTH = 12;\n\nexport function isStrongPassword(candidate: string): "
     "boolean {\n  return candidate.length >= MIN_LENGTH && /\\d/.test(candidate);\n}\n"},
    {"code", "scripts/rotate_keys.sh",
     "#!/bin/sh\n# Reads the key from the system keychain; nothing is stored here.\nset "
     "-eu\nkey=$(security find-generic-password -s brevandor -w)\nexec ./upload --key-from-env\n"},
    {"code", "tests/fixtures/auth_response.json",
     "{\n  \"token_type\": \"Bearer\",\n  \"expires_in\": 3600,\n  \"scope\": \"read write\"\n}\n"},
    {"config", ".env.example",
     "# Copy to .env and fill in your own "
     "values\nAPI_KEY=\nDB_PASSWORD=<your-password-here>\nLOG_LEVEL=info\n"},
    {"config", "config/secrets.template.yaml",
     "api_key: ${BREV_API_KEY}\ndatabase:\n  password: ${DB_PASSWORD}\n  host: localhost\n"},
    {"config", "settings.sample.ini",
     "[server]\nport = 8080\ntoken = YOUR_TOKEN_HERE\ntimeout_seconds = 30\n"},
    {"config", "config/keybindings.json",
     "[\n  { \"key\": \"ctrl+shift+p\", \"command\": \"palette.open\" },\n  { \"key\": \"ctrl+k "
     "ctrl+s\", \"command\": \"keys.show\" }\n]\n"},
    {"document", "docs/how-to-reset-password.md",
     "# Resetting your password\n\nOpen **Settings > Account** and choose *Change password*.\nPick "
     "at least 12 characters; the app never stores it in plain text.\n"},
    {"document", "SECURITY.md",
     "# Security policy\n\nPlease report vulnerabilities to security@example.org.\nNever commit "
     "API keys or tokens to this repository.\n"},
    {"document", "docs/ja/トークン設定.md",
     "# トークンの設定\n\n環境変数 BREV_TOKEN "
     "にご自身のトークンを設定してください。\nこのファイルには実際の値を書かないでください。\n"},
    {"public", "keys/id_ed25519.pub",
     "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHq7Lw2Kx9mT4vPpR8sYf3Nc1ZzA6uJbE0iGqXo5tMhV "
     "brev@laptop\n"},
    {"public", "certs/ca-bundle.crt",
     "-----BEGIN "
     "CERTIFICATE-----\nMIIDdzCCAl+"
     "gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\nRTESMBAGA1UEChMJQmFsdGltb3JlMRMwEQYDVQ"
     "QLEwpDeWJlclRydXN0MSIwIAYD\n-----END CERTIFICATE-----\n"},
    {"public", "gpg/release-signing-key.asc",
     "-----BEGIN PGP PUBLIC KEY "
     "BLOCK-----\n\nmQINBGRx3kUBEAC7m2Pq9Lw4Zt8Xc1Vb6Nh3Jk5Rs0Ya2Fd7Gu4Hi9Ej1Kl6Mo8\n=Pf2a\n-----"
     "END PGP PUBLIC KEY BLOCK-----\n"},
    {"shared", "shared/i18n/de/passwort.json",
     "{\n  \"password.label\": \"Passwort\",\n  \"password.hint\": \"Mindestens 12 Zeichen\",\n  "
     "\"password.forgot\": \"Passwort vergessen?\"\n}\n"},
    {"shared", "shared/icons/key.svg",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"M7 14a3 3 0 1 1 "
     "0-6 3 3 0 0 1 0 6zm5-4h9v4h-2v2h-3v-2h-4z\"/></svg>\n"},
    {"data", "data/token_usage_2024.csv",
     "date,model,input_tokens,output_tokens\n2024-05-01,m-large,1200,340\n2024-05-02,m-small,860,"
     "125\n"},
    {"data", "data/secret_santa_2024.json",
     "{\n  \"event\": \"office secret santa\",\n  \"budget_eur\": 25,\n  \"pairs\": [[\"Ana\", "
     "\"Bruno\"], [\"Chen\", \"Dilek\"]]\n}\n"},
    // A fourteenth group, written before the rule's latest change and measured on its first part.
    {"code", "src/token_counter.py",
     "import tiktoken\n\ndef count_tokens(text, model=\"gpt-4o\", max_tokens=4096):\n    enc = "
     "tiktoken.encoding_for_model(model)\n    n = len(enc.encode(text))\n    return min(n, "
     "max_tokens)\n"},
    {"code", "lib/keyboard_shortcuts.js",
     "export const keymap = {\n  'Ctrl+K': 'openPalette',\n  'Ctrl+Shift+P': "
     "'togglePreview',\n};\n"},
    {"code", "src/auth/password_policy.go",
     "package auth\n\n// MinLength is the shortest password a user may choose.\nconst MinLength = "
     "12\n\nfunc Strong(p string) bool { return len(p) >= MinLength }\n"},
    {"code", "tests/test_keyring_backend.py",
     "def test_roundtrip(tmp_keyring):\n    tmp_keyring.set_password(\"svc\", \"alice\", "
     "\"<dummy>\")\n    assert tmp_keyring.get_password(\"svc\", \"alice\") == \"<dummy>\"\n"},
    {"config", "config/settings.example.env",
     "# Copy to .env and fill in your own "
     "values\nAPI_KEY=your-api-key-here\nDB_PASSWORD=\nSECRET_KEY=<generate with: openssl rand "
     "-hex 32>\n"},
    {"config", "templates/secret.yaml.tmpl",
     "apiVersion: v1\nkind: Secret\nmetadata:\n  name: {{ .Release.Name }}-db\nstringData:\n  "
     "password: {{ .Values.db.password | quote }}\n"},
    {"config", "config/oauth_scopes.toml",
     "[scopes]\nread = [\"profile\", \"email\"]\nwrite = "
     "[\"calendar.events\"]\ntoken_lifetime_seconds = 3600\n"},
    {"document", "docs/how-to-reset-your-password.md",
     "# Resetting your password\n\n1. Open Settings > Account.\n2. Click **Change password**.\n3. "
     "Type the old password, then the new one twice.\n"},
    {"document", "docs/api-keys.md",
     "## Getting an API key\n\nCreate a key in the dashboard and set it as `BREV_API_KEY` in your "
     "shell. Keys look like `sk-...`; never commit them.\n"},
    {"document", "SECURITY.md",
     "# Security policy\n\nReport vulnerabilities to security@example.org. We rotate signing keys "
     "every 90 days.\n"},
    {"public", "keys/id_ed25519.pub",
     "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGx7Kq2Lw9ZxT4vR8mN3bY6pH1sF5cJ0dQe2iQnfEf3V "
     "dev@workstation\n"},
    {"public", "certs/ca-bundle.crt",
     "-----BEGIN "
     "CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n-----END "
     "CERTIFICATE-----\n"},
    {"public", "gpg/release-signing-key.asc",
     "-----BEGIN PGP PUBLIC KEY "
     "BLOCK-----\n\nmQINBGR3xYkBEADc8OixodkvXqLMWXb4CdEgR66qruGNpXvNDalKddpJ7C8TA\n-----END PGP "
     "PUBLIC KEY BLOCK-----\n"},
    {"shared", "shared/diagrams/auth_token_flow.svg",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"200\"><text x=\"10\" "
     "y=\"20\">client -&gt; token endpoint</text></svg>\n"},
    {"data", "data/tokenizer_vocab_sample.json",
     "{\"<pad>\": 0, \"<unk>\": 1, \"the\": 2, \"secret\": 3, \"key\": 4}\n"},
    {"data", "data/keyword_stats.csv", "keyword,count\npassword,412\ntoken,388\napi key,97\n"},
    // A fifteenth group, written after the rule's latest change and measured
    // once.
    {"config", "g15/theme/tokens.json",
     "{\"spacing\": {\"sm\": {\"value\": \"4px\", \"type\": \"dimension\"}}}\n"},
    {"config", "g15/ui/design-tokens.json", "{\"color\": {\"bg\": {\"$value\": \"#ffffff\"}}}\n"},
    {"document", "g15/slides/q3.key",
     std::string_view(
         "PK\x03\x04\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "\xdc\xb8\x0f\x05\x08\x00\x00\x00\x06\x00\x00\x00\x11\x00\x00\x00Index/"
         "Slide-1.iwac(\xce\xc9LI\x05\x00PK\x03\x04\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "L\xd0\xd8\x98\x08\x00\x00\x00\x06\x00\x00\x00\x0b\x00\x00\x00preview.jpg;"
         "\xbc\xff\xf0\x8c\xc3\xfb\x01PK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "\xdc\xb8\x0f\x05\x08\x00\x00\x00\x06\x00\x00\x00\x11\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         "\x00\x00\x80\x01\x00\x00\x00\x00Index/"
         "Slide-1.iwaPK\x01\x02\x14\x03\x14\x00\x00\x00\x08\x00\xce`\x92]"
         "L\xd0\xd8\x98\x08\x00\x00\x00\x06\x00\x00\x00\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
         "\x00\x80\x01"
         "7\x00\x00\x00preview."
         "jpgPK\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00x\x00\x00\x00h\x00\x00\x00\x00\x00",
         246)},
    {"public", "g15/keys/maintainer.asc",
     "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQINBGR3xYkBEADc8Oixodkv\n-----END PGP PUBLIC KEY "
     "BLOCK-----\n"},
    {"public", "g15/certs/public.pem",
     "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrB\n-----END PUBLIC KEY-----\n"},
    {"public", "g15/.gnupg/trustdb.gpg", std::string_view("\x01gpg\x03\x00\x00\x00", 8)},
    {"config", "g15/schemas/credentials.schema.json",
     "{\"$schema\": \"https://json-schema.org/draft/2020-12/schema\", \"properties\": "
     "{\"password\": {\"type\": \"string\", \"minLength\": 12}}}\n"},
    {"config", "g15/.env.schema", "API_KEY=string\nPORT=number\n"},
    {"code", "g15/tools/get-token", "#!/bin/bash\ncurl -s \"$AUTH_URL\" | jq -r .access_token\n"},
    {"code", "g15/bin/change-password",
     "#!/usr/bin/env node\nconst readline = require('readline');\n"},
    {"config", "g15/config/hashing.toml", "[password]\nalgorithm = \"bcrypt\"\ncost = 12\n"},
    {"config", "g15/app/settings.ini",
     "[security]\npassword_hash_algorithm = sha512\nsigning = HS512\n"},
    {"data", "g15/data/archive.tar.gz",
     std::string_view("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xd2\xb1\x0a\xc2"
                      "0\x14\x85\xe1;\xe7)\x02\xee\xf5*!\xbb`G\xa1\xe8\x13H\x92\xa5P*i}"
                      "\x7f\xa3\x1d\x0a\x9d\x8b\x14\xfa\x7f\xcb\xb9\x9c\xe5,\xf7\x95\xfb"
                      "6\x85\xf1x\xaf/\xd7[]uQ\xd6\xa7\x85w\xee\x97\xc5"
                      "2U\xcfn\xbe\xbf\xfdI\xbd\xf7"
                      "bU\xfe\xe0=\x8c\xcf\x5c\xe6"
                      "e\x9f\x0e\xb6\x99>\xc0<R\xb2\xb1\x0f"
                      "Ce\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb0y\x1f"
                      "3\xc7\x92\xd3\x00(\x00\x00",
                      133)},
    {"document", "g15/notes-utf16.txt",
     std::string_view(
         "M\x00"
         "e\x00"
         "e\x00t\x00i\x00n\x00g\x00 \x00n\x00o\x00t\x00"
         "e\x00s\x00\x0d\x00\x0a\x00N\x00"
         "e\x00x\x00t\x00 \x00s\x00t\x00"
         "e\x00p\x00s\x00:\x00 \x00s\x00h\x00i\x00p\x00 \x00i\x00t\x00\x0d\x00\x0a\x00",
         72)},
};

}  // namespace tarnix::testing
