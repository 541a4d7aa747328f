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
};

}  // namespace tarnix::testing
