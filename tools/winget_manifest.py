#!/usr/bin/env python3
"""Writes the Windows package manager's manifest of a release (schema 1.10.0,
three files: version, installer, default locale ru-RU) from the setup's own
constants, the release's version and the built file. scripts/release runs it.

  winget_manifest.py --constants constants.h --version 1.2.3 --installer Rolva-Setup.exe
                     [--url https://...] --out DIR
"""
import argparse
import hashlib
import json
import os
import re
import sys

SCHEMA = "1.10.0"
LOCALE = "ru-RU"
# What the setup takes on its command line (README, "Switches") and the exit
# code of a declined confirmation (README, "Exit codes").
SILENT = "/S"
# Quoted: the package manager puts the folder in as it is, and a folder with
# a blank would otherwise reach the setup as two arguments.
INSTALL_LOCATION = '/D="<INSTALLPATH>"'
CANCELLED = 2
# The placeholder InstallerUrl when none is given; .invalid never resolves.
NO_URL = "https://set-ROLVA_INSTALLER_URL.invalid/Rolva-Setup.exe"


def text_array(source, name):
    """The text of `inline constexpr char <name>[] = "...";` (texts::<name>)."""
    m = re.search(r'\bchar\s+' + name + r'\[\]\s*=\s*"((?:[^"\\]|\\.)*)"\s*;', source)
    return re.sub(r"\\(.)", r"\1", m.group(1)) if m else None


def constant(source, name):
    """The text of `inline constexpr std::string_view <name> = "...";`, or of
    the named array it is made from (`= texts::<array>;`)."""
    m = re.search(r'\bstd::string_view\s+' + name + r'\s*=\s*"((?:[^"\\]|\\.)*)"\s*;', source)
    if m:
        return re.sub(r"\\(.)", r"\1", m.group(1))
    m = re.search(r'\bstd::string_view\s+' + name + r'\s*=\s*texts::(\w+)\s*;', source)
    text = text_array(source, m.group(1)) if m else None
    if text is None:
        sys.exit(f"{name} not found among the constants")
    return text


def first_shortcut_description(source):
    field = r'\s*(?:"[^"]*"|texts::\w+)\s*'
    m = re.search(r"shortcuts\[\]\s*=\s*\{\s*\{" + field + "," + field + r",\s*(?:\"([^\"]*)\"|texts::(\w+))", source)
    text = None
    if m:
        text = m.group(1) if m.group(1) is not None else text_array(source, m.group(2))
    if text is None:
        sys.exit("the shortcut table was not found among the constants")
    return text


PLAIN = re.compile(r"^[A-Za-z/][A-Za-z0-9 ._/<>=+-]*$")
YAML_WORDS = {"y", "n", "yes", "no", "true", "false", "on", "off", "null"}


def scalar(value):
    """A YAML scalar that reads back as exactly this value: plain where that is
    unambiguous, else double-quoted (a JSON string is a valid YAML one)."""
    if isinstance(value, int):
        return str(value)
    if PLAIN.match(value) and value.lower() not in YAML_WORDS and not value.endswith(" "):
        return value
    return json.dumps(value, ensure_ascii=False)


def emit(fields, indent=""):
    """Block YAML of a dict whose values are scalars, dicts or lists of dicts."""
    lines = []
    for key, value in fields.items():
        if isinstance(value, dict):
            lines.append(f"{indent}{key}:")
            lines += emit(value, indent + "  ")
        elif isinstance(value, list):
            lines.append(f"{indent}{key}:")
            for item in value:
                if isinstance(item, dict):
                    sub = emit(item, indent + "  ")
                    sub[0] = indent + "- " + sub[0][len(indent) + 2:]
                    lines += sub
                else:
                    lines.append(f"{indent}- {scalar(item)}")
        else:
            lines.append(f"{indent}{key}: {scalar(value)}")
    return lines


def write(out, name, kind, fields):
    text = (f"# Written by scripts/release from the build; do not edit.\n"
            f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{SCHEMA}.schema.json\n\n"
            + "\n".join(emit(fields)) + "\n")
    with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--constants", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--installer", required=True)
    ap.add_argument("--url", default="")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    with open(a.constants, encoding="utf-8") as f:
        source = f.read()
    product = constant(source, "productName")
    # The uninstall key's name is what Windows and the package manager call
    # the product code.
    product_code = constant(source, "uninstallKey").rsplit("\\", 1)[-1]
    identifier = f"{product}.{product}"
    with open(a.installer, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest().upper()
    head = {"PackageIdentifier": identifier, "PackageVersion": a.version}
    tail = {"ManifestVersion": SCHEMA}

    os.makedirs(a.out, exist_ok=True)
    write(a.out, f"{identifier}.yaml", "version",
          {**head, "DefaultLocale": LOCALE, "ManifestType": "version", **tail})
    write(a.out, f"{identifier}.installer.yaml", "installer", {
        **head,
        "InstallerType": "exe",
        "Scope": "user",
        "MinimumOSVersion": "10.0.0.0",
        "InstallModes": ["interactive", "silent", "silentWithProgress"],
        "InstallerSwitches": {"Silent": SILENT, "SilentWithProgress": SILENT, "InstallLocation": INSTALL_LOCATION},
        "ExpectedReturnCodes": [{"InstallerReturnCode": CANCELLED, "ReturnResponse": "cancelledByUser"}],
        "UpgradeBehavior": "install",
        "ProductCode": product_code,
        "AppsAndFeaturesEntries": [{
            "DisplayName": product,
            "Publisher": product,
            "DisplayVersion": a.version,
            "ProductCode": product_code,
        }],
        "Installers": [{
            "Architecture": "x64",
            "InstallerUrl": a.url or NO_URL,
            "InstallerSha256": digest,
        }],
        "ManifestType": "installer",
        **tail,
    })
    write(a.out, f"{identifier}.locale.{LOCALE}.yaml", "defaultLocale", {
        **head,
        "PackageLocale": LOCALE,
        "Publisher": product,
        "PackageName": product,
        "License": "Проприетарная",
        "ShortDescription": first_shortcut_description(source),
        "ManifestType": "defaultLocale",
        **tail,
    })


if __name__ == "__main__":
    main()
