"""DomainKeys keys for lists of domains; the upload is consumed only by a complete install."""

import pytest

from sandbox import POPUSER

ROOT = "/etc/domainkeys"
UPLOAD = "/tmp/upload.key"
KEY = "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n"


@pytest.fixture
def sb(module_sandbox):
    for name in module_sandbox.listdir(ROOT):
        module_sandbox.remove(f"{ROOT}/{name}")
    module_sandbox.write(UPLOAD, KEY, mode=0o600)
    return module_sandbox


def test_keys_for_a_mixed_list_then_removed(sb):
    sb.mailtend("--set-domain-key", "--domain-name=Example.COM, b\u00fccher.example,\texample.net",
                "--file-name=" + UPLOAD).expect()
    domains = ["example.com", "example.net", "xn--bcher-kva.example"]
    assert sb.listdir(ROOT) == domains
    for d in domains:
        st = sb.stat(f"{ROOT}/{d}/default")
        assert (sb.read_text(f"{ROOT}/{d}/default"), st.st_uid, st.st_gid, st.st_mode & 0o7777,
                sb.stat(f"{ROOT}/{d}").st_mode & 0o7777) == (KEY, 0, POPUSER, 0o440, 0o755), d
    assert not sb.exists(UPLOAD), "the uploaded key must be consumed"

    sb.mailtend("--remove-domain-key", "--domain-name=EXAMPLE.com example.net").expect()
    assert sb.listdir(ROOT) == ["xn--bcher-kva.example"]


@pytest.mark.parametrize("names,upload,out,installed", [
    ("good.example,blocked.example", UPLOAD,
     f"Unable to create directory {ROOT}/blocked.example: Not a directory\n"
     "System error 20: Not a directory\n",
     ["good.example"]),
], ids=["failed domain consumes the upload"])
def test_failed_install_keeps_the_upload(sb, names, upload, out, installed):
    sb.write(f"{ROOT}/blocked.example", "not a directory\n")
    sb.mailtend("--set-domain-key", "--domain-name=" + names, "--file-name=" + upload).expect(
        1, out, out)
    assert [d for d in sb.listdir(ROOT) if d != "blocked.example"] == installed
    assert all(sb.read_text(f"{ROOT}/{d}/default") == KEY for d in installed)
    assert sb.read_text(UPLOAD) == KEY


def test_remove_goes_on_past_missing_and_failed_names(sb):
    sb.write(f"{ROOT}/a.example/default", KEY)
    sb.write(f"{ROOT}/b.example/default", KEY)
    sb.mailtend("--remove-domain-key", "--domain-name=a.example,missing.example").expect()
    assert sb.listdir(ROOT) == ["b.example"]

    line = "Fatal error: std::invalid_argument(invalid domain name ' , ')\n"
    sb.mailtend("--remove-domain-key", "--domain-name= , ").expect(1, line, line)
