"""Web servers configured from the snippets the package ships, for the
Python tests: the snippet of the build's deploy folder (deploy/*.in as
CMake fills it) with the installation's folders filled in as cmake
--install fills them, for an installation tree made in the work folder
(copies of the programs and the page), a digest password file, and
HTTPS with the given certificate. Stopped on every path (a context
manager).

    with Lighttpd(deploy_dir, cgi_dir, www_dir, workdir, cert, key,
                  users={"admin": "secret"}, environment={...}) as server:
        ...   # plain HTTP on port 80, HTTPS on 443 (a network namespace of
              # the test's own), server.error_log the programs' log lines

The configuration adds to the snippet only what a device's own server
configuration holds: the ports, the certificate, the server's own error log
and the environment that the device's server passes (the bus address).
"""
import hashlib
import os
import re
import shutil
import subprocess
import time
import ssl
import urllib.request

from private_bus import Started


def fill(text, prefix, sysconfdir, localstatedir):
    """The snippet's folders for this installation, as cmake --install
    fills them in (cmake/DeployInstall.cmake)."""
    return (text.replace("@BRENVO_INSTALL_PREFIX@", prefix)
            .replace("@BRENVO_SYSCONFDIR@", sysconfdir)
            .replace("@BRENVO_LOCALSTATEDIR@", localstatedir))


def digest_line(user, realm, password):
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
    return f"{user}:{realm}:{ha1}\n"


class Installation:
    """The folders of an installation under workdir/root: the programs and
    the page at the paths the snippets name."""

    def __init__(self, workdir, cgi_dir, www_dir):
        self.root = os.path.join(workdir, "root")
        self.prefix = os.path.join(self.root, "usr")
        self.etc = os.path.join(self.root, "etc")
        self.var = os.path.join(self.root, "var")
        programs = os.path.join(self.prefix, "lib", "cgi-bin", "brenvo")
        os.makedirs(programs)
        # Copies, not links: the build tree may lie where www-data cannot
        # read (a clone under /root), and Apache refuses a link whose target
        # its workers cannot reach. The libraries the programs load from
        # outside the system's folders (the build's libcgiparser) are copied
        # beside them, found through LD_LIBRARY_PATH (library_path).
        self.library_path = None
        for name in sorted(os.listdir(cgi_dir)):
            if name.endswith(".cgi"):
                shutil.copy(os.path.join(cgi_dir, name), programs)
                self._copy_libraries(os.path.join(cgi_dir, name))
        os.makedirs(os.path.join(self.prefix, "share", "brenvo"))
        shutil.copytree(www_dir, os.path.join(self.prefix, "share", "brenvo", "www"))
        for server in ("lighttpd", "apache2"):
            os.makedirs(os.path.join(self.etc, server), exist_ok=True)
            os.makedirs(os.path.join(self.var, "log", server), exist_ok=True)

    def _copy_libraries(self, program):
        ldd = subprocess.run(["ldd", program], capture_output=True, text=True, check=False)
        # "NAME => PATH (0xADDRESS)", PATH perhaps with spaces in it
        for name, path in re.findall(r"^\s*(\S+) => (/.*) \(0x[0-9a-f]+\)$", ldd.stdout, re.M):
            if path.startswith(("/lib/", "/usr/lib/", "/lib64/", "/usr/lib64/")):
                continue
            self.library_path = os.path.join(self.prefix, "lib", "brenvo-test")
            os.makedirs(self.library_path, exist_ok=True)
            shutil.copy(path, os.path.join(self.library_path, name))

    def environment(self, environment):
        """The server's environment for the programs, with the copied
        libraries' folder where there is one."""
        if self.library_path is None:
            return dict(environment)
        return {**environment, "LD_LIBRARY_PATH": self.library_path}

    def snippet(self, path):
        with open(path, encoding="utf-8") as f:
            return fill(f.read(), self.prefix, self.etc, self.var)


class Server(Started):
    """A started server: stop() ends it, the context manager too."""

    error_log = None

    def wait_ready(self, cert):
        """Up to 10 s for both ports to answer."""
        context = ssl.create_default_context(cafile=cert)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                for url in ("http://127.0.0.1/cgi-bin/brenvo/getschemaversions.cgi",
                            "https://127.0.0.1/cgi-bin/brenvo/getschemaversions.cgi"):
                    urllib.request.urlopen(url, timeout=2, context=context).read()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        with open(self.error_log, encoding="utf-8", errors="replace") as f:
            raise RuntimeError(f"{type(self).__name__} did not start: {f.read()[-800:]}")


class Lighttpd(Server):
    """lighttpd with 90-brenvo-cgi.conf as shipped."""

    def __init__(self, deploy_dir, cgi_dir, www_dir, workdir, cert, key, users, environment):
        install = Installation(workdir, cgi_dir, www_dir)
        with open(os.path.join(install.etc, "lighttpd", "brenvo.htdigest"), "w") as f:
            f.writelines(digest_line(u, "Brenvo", p) for u, p in users.items())
        snippet = os.path.join(install.etc, "lighttpd", "90-brenvo-cgi.conf")
        with open(snippet, "w", encoding="utf-8") as f:
            f.write(install.snippet(os.path.join(deploy_dir, "90-brenvo-cgi.conf.in")))
        pem = os.path.join(workdir, "server.pem")
        with open(pem, "w") as out:
            for part in (cert, key):
                with open(part) as f:
                    out.write(f.read())
        self.error_log = os.path.join(workdir, "lighttpd-error.log")
        # The log lines of the programs: the snippet's server.breakagelog.
        self.program_log = os.path.join(install.var, "log", "lighttpd", "brenvo-cgi.log")
        env = ", ".join(f'"{k}" => "{v}"' for k, v in install.environment(environment).items())
        config = os.path.join(workdir, "lighttpd.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""server.modules = ("mod_openssl")
server.document-root = "{workdir}/htdocs"
server.bind = "127.0.0.1"
server.port = 80
server.errorlog = "{self.error_log}"
mimetype.assign = (".html" => "text/html; charset=utf-8", ".js" => "text/javascript; charset=utf-8", ".css" => "text/css; charset=utf-8", ".png" => "image/png", ".svg" => "image/svg+xml")
index-file.names = ("index.html")
setenv.add-environment = ({env})
$SERVER["socket"] == "127.0.0.1:443" {{
    ssl.engine = "enable"
    ssl.pemfile = "{pem}"
}}
include "{snippet}"
""")
        os.makedirs(os.path.join(workdir, "htdocs"), exist_ok=True)
        self.process = subprocess.Popen(["lighttpd", "-D", "-f", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_ready(cert)


class Apache(Server):
    """Apache 2.4 (event MPM, mod_cgid, User www-data) with brenvo-cgi.conf
    as shipped; HTTPS in a virtual host of its own, as default-ssl.conf
    makes it."""

    MODULES = ["mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
               "auth_digest", "alias", "cgid", "env", "mime", "dir", "headers", "ssl",
               "reqtimeout"]

    def __init__(self, deploy_dir, cgi_dir, www_dir, workdir, cert, key, users, environment):
        install = Installation(workdir, cgi_dir, www_dir)
        digest = os.path.join(install.etc, "apache2", "brenvo.htdigest")
        with open(digest, "w") as f:
            f.writelines(digest_line(u, "Brenvo", p) for u, p in users.items())
        os.chmod(digest, 0o644)
        snippet = os.path.join(install.etc, "apache2", "brenvo-cgi.conf")
        with open(snippet, "w", encoding="utf-8") as f:
            f.write(install.snippet(os.path.join(deploy_dir, "brenvo-cgi.conf.in")))
        run = os.path.join(workdir, "apache")
        os.makedirs(run)
        os.chmod(run, 0o755)
        os.makedirs(os.path.join(workdir, "htdocs"), exist_ok=True)
        # The installation's folders open to www-data, as a package makes
        # them.
        for path in (install.root, *(os.path.join(d, n) for d, names, _ in os.walk(install.root)
                                     for n in names)):
            if not os.path.islink(path):
                os.chmod(path, 0o755)
        self.error_log = os.path.join(workdir, "apache-error.log")
        self.program_log = self.error_log
        modules = "/usr/lib/apache2/modules"
        lines = ["ServerRoot /etc/apache2", "ServerName 127.0.0.1",
                 "Listen 127.0.0.1:80", "Listen 127.0.0.1:443",
                 f'DefaultRuntimeDir "{run}"', f'PidFile "{run}/apache2.pid"',
                 f'Mutex "file:{run}" default', f'ErrorLog "{self.error_log}"', "LogLevel warn",
                 "User www-data", "Group www-data"]
        lines += [f"LoadModule {m}_module {modules}/mod_{m}.so" for m in self.MODULES]
        lines += [f'ScriptSock "{run}/cgid.sock"', "TypesConfig /etc/mime.types",
                  "AddDefaultCharset utf-8", "DirectoryIndex index.html",
                  f'DocumentRoot "{workdir}/htdocs"',
                  "<Directory />", "    AllowOverride None", "    Require all denied",
                  "</Directory>",
                  f'<Directory "{workdir}/htdocs">', "    Require all granted", "</Directory>"]
        lines += [f'SetEnv {k} "{v}"' for k, v in install.environment(environment).items()]
        lines += ["<VirtualHost 127.0.0.1:443>", "    SSLEngine on",
                  f'    SSLCertificateFile "{cert}"', f'    SSLCertificateKeyFile "{key}"',
                  "</VirtualHost>", f'Include "{snippet}"']
        config = os.path.join(workdir, "apache2.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        # Apache reads the test's own key as root; its workers, the
        # certificate.
        os.chmod(cert, 0o644)
        self.process = subprocess.Popen(["apache2", "-DFOREGROUND", "-f", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_ready(cert)
