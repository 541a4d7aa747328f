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
};

}  // namespace tarnix::testing
