"""DomainKeys commands through the real binary: a key installed for every domain of a
list, the uploaded key consumed only by a complete install, and removal."""
import stat

import pytest

ROOT = "/etc/domainkeys"
UPLOAD = "/tmp/upload.key"
KEY = "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n"


def key(domain):
    return f"{ROOT}/{domain}/default"


def ok(r):
    assert (r.rc, r.out, r.err) == (0, "", ""), r


def test_keys_for_a_mixed_list_then_removed(sandbox):
    sandbox.write(UPLOAD, KEY, mode=0o600)
    ok(sandbox.mailtend("--set-domain-key",
                        "--domain-name=Example.COM, b\u00fccher.example,\texample.net",
                        "--file-name=" + UPLOAD))
    _, gid = sandbox.account("popuser")
    domains = ["example.com", "example.net", "xn--bcher-kva.example"]
    assert sandbox.listdir(ROOT) == domains
    for d in domains:
        st = sandbox.stat(key(d))
        assert (sandbox.read_text(key(d)), st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == \
            (KEY, 0, gid, 0o440), d
        assert stat.S_IMODE(sandbox.stat(f"{ROOT}/{d}").st_mode) == 0o755, d
    assert not sandbox.exists(UPLOAD), "the uploaded key must be consumed"

    ok(sandbox.mailtend("--remove-domain-key", "--domain-name=EXAMPLE.com example.net"))
    assert sandbox.listdir(ROOT) == ["xn--bcher-kva.example"]


ENOTDIR = "\nSystem error 20: Not a directory\n"


@pytest.mark.parametrize("fault,names,upload,out,installed", [
    pytest.param("failed_domain_consumes_upload", "good.example,blocked.example", UPLOAD,
                 f"Unable to create directory {ROOT}/blocked.example: Not a directory" + ENOTDIR,
                 ["good.example"], id="failed_domain_consumes_upload"),
    pytest.param("missing_upload_not_fatal", "good.example", "/tmp/none.key",
                 "No source file '/tmp/none.key': No such file or directory\n"
                 "System error 2: No such file or directory\n", [], id="missing_upload_not_fatal"),
    pytest.param("path_in_list_accepted", "good.example,a/b.example", UPLOAD,
                 "Fatal error: std::invalid_argument(invalid domain name 'a/b.example')\n", [],
                 id="path_in_list_accepted"),
])
def test_failed_install_keeps_the_upload(sandbox, fault, names, upload, out, installed):
    sandbox.write(UPLOAD, KEY, mode=0o600)
    sandbox.write(f"{ROOT}/blocked.example", "not a directory\n")
    r = sandbox.mailtend("--set-domain-key", "--domain-name=" + names, "--file-name=" + upload)
    assert (r.rc, r.out, r.err) == (1, out, out), (fault, r)
    assert [d for d in sandbox.listdir(ROOT) if d != "blocked.example"] == installed, fault
    for d in installed:
        assert sandbox.read_text(key(d)) == KEY, fault
    assert sandbox.read_text(UPLOAD) == KEY, fault


def test_remove_goes_on_past_missing_and_failed_names(sandbox):
    sandbox.write(key("a.example"), KEY)
    sandbox.write(key("b.example"), KEY)
    ok(sandbox.mailtend("--remove-domain-key", "--domain-name=a.example,missing.example"))
    assert sandbox.listdir(ROOT) == ["b.example"]

    long_name = ".".join(["a" * 60] * 67)  # each label fits, the key directory does not
    r = sandbox.mailtend("--remove-domain-key", f"--domain-name={long_name} B.example")
    line = f"Domain name '{long_name}' is too long to be stored in {ROOT}\n"
    assert (r.rc, r.out, r.err) == (1, line, line), r
    assert sandbox.listdir(ROOT) == []

    r = sandbox.mailtend("--remove-domain-key", "--domain-name= , ")
    line = "Fatal error: std::invalid_argument(invalid domain name ' , ')\n"
    assert (r.rc, r.out, r.err) == (1, line, line), r
