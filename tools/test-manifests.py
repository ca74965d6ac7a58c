#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# tools/test-manifests.py OUTDIR: the winget and scoop manifests that
# tools/release.sh wrote into OUTDIR, checked against the files beside them
# and against the formats' rules:
#  - yamllint (strict) on the winget files, JSON syntax of scoop's;
#  - each format's required fields and value shapes, written here from the
#    formats' documentation (winget manifest schemas 1.6.0, scoop's schema
#    and its contribution rules);
#  - every SHA-256 against its file, every ProductCode, UpgradeCode and
#    version against the MSIs' Property tables, every path a manifest names
#    inside a zip against the zip's entries, and every URL's file name.
# The checks then run again on copies with one fault each, every one of
# which must be found. Needs python3-yaml, python3-jsonschema, yamllint,
# msitools.
import copy
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile

import jsonschema
import yaml

out = sys.argv[1]
package = 'quenlo.quenlo'
names = {
    'version': f'{package}.yaml',
    'defaultLocale': f'{package}.locale.en-US.yaml',
    'installer': f'{package}.installer.yaml',
}

HEX64 = {'type': 'string', 'pattern': '^[A-Fa-f0-9]{64}$'}
URL = {'type': 'string', 'pattern': '^[Hh][Tt][Tt][Pp][Ss]?://.+$', 'maxLength': 2048}
GUID = {'type': 'string', 'pattern': '^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$'}
IDENTIFIER = {'type': 'string', 'maxLength': 128,
              'pattern': '^[^.\\s\\\\/:*?"<>|\\x01-\\x1f]{1,32}(\\.[^.\\s\\\\/:*?"<>|\\x01-\\x1f]{1,32}){1,7}$'}
VERSION = {'type': 'string', 'pattern': '^[^\\\\/:*?"<>|\\x01-\\x1f]+$', 'maxLength': 128}


def winget(kind, required, properties):
    base = {'PackageIdentifier': IDENTIFIER, 'PackageVersion': VERSION,
            'ManifestType': {'const': kind},
            'ManifestVersion': {'type': 'string', 'pattern': '^1\\.([6-9]|[1-9][0-9])\\.[0-9]+$'}}
    return {'type': 'object',
            'required': ['PackageIdentifier', 'PackageVersion', 'ManifestType',
                         'ManifestVersion'] + required,
            'properties': {**base, **properties}}


SCHEMAS = {
    'version': winget('version', ['DefaultLocale'], {'DefaultLocale': {'type': 'string'}}),
    'defaultLocale': winget('defaultLocale', [
        'PackageLocale', 'Publisher', 'PackageName', 'License', 'ShortDescription'], {
        'Publisher': {'type': 'string', 'minLength': 2, 'maxLength': 256},
        'PackageName': {'type': 'string', 'minLength': 2, 'maxLength': 256},
        'License': {'type': 'string', 'minLength': 3, 'maxLength': 512},
        'ShortDescription': {'type': 'string', 'minLength': 3, 'maxLength': 256}}),
    'installer': winget('installer', ['Installers'], {
        # winget reads it as text; an unquoted date would be a date object.
        'ReleaseDate': {'type': 'string', 'pattern': '^[0-9]{4}-[0-9]{2}-[0-9]{2}$'},
        'Installers': {'type': 'array', 'minItems': 1, 'items': {
            'type': 'object',
            'required': ['Architecture', 'InstallerUrl', 'InstallerSha256', 'InstallerType'],
            'properties': {
                'Architecture': {'enum': ['x86', 'x64', 'arm', 'arm64', 'neutral']},
                'InstallerType': {'enum': ['msi', 'zip']},
                'NestedInstallerType': {'const': 'portable'},
                'InstallerUrl': URL, 'InstallerSha256': HEX64,
                'ProductCode': GUID,
                'NestedInstallerFiles': {'type': 'array', 'items': {
                    'type': 'object', 'required': ['RelativeFilePath', 'PortableCommandAlias'],
                    'properties': {'RelativeFilePath': {'type': 'string', 'minLength': 1},
                                   'PortableCommandAlias': {'type': 'string', 'minLength': 1,
                                                            'maxLength': 40}}}},
                'AppsAndFeaturesEntries': {'type': 'array', 'items': {
                    'type': 'object', 'properties': {'ProductCode': GUID, 'UpgradeCode': GUID}}}},
            # An MSI names its ProductCode; a zip names the programs inside it.
            'allOf': [
                {'if': {'properties': {'InstallerType': {'const': 'msi'}}},
                 'then': {'required': ['ProductCode', 'AppsAndFeaturesEntries']}},
                {'if': {'properties': {'InstallerType': {'const': 'zip'}}},
                 'then': {'required': ['NestedInstallerType', 'NestedInstallerFiles']}}]}}}),
}

SCOOP_ARCH = {'type': 'object', 'additionalProperties': False,
              'required': ['url', 'hash', 'extract_dir'],
              'properties': {'url': {'type': 'string', 'pattern': '^https?://[^$]+$'},
                             'hash': {'type': 'string', 'pattern': '^[a-f0-9]{64}$'},
                             'extract_dir': {'type': 'string'}}}
SCOOP_UPDATE_ARCH = {'type': 'object', 'additionalProperties': False, 'required': ['url'],
                     'properties': {'url': {'type': 'string', 'pattern': '\\$version'},
                                    'extract_dir': {'type': 'string'}}}
SCOOP = {
    'type': 'object',
    # Scoop refuses keys it does not know.
    'additionalProperties': False,
    'required': ['version', 'description', 'homepage', 'license', 'architecture', 'bin',
                 'checkver', 'autoupdate'],
    'properties': {
        'version': {'type': 'string', 'pattern': '^[\\w\\-.+]+$'},
        'description': {'type': 'string', 'minLength': 1},
        'homepage': URL, 'license': {'type': 'string'},
        'architecture': {'type': 'object', 'additionalProperties': False,
                         'required': ['64bit', '32bit'],
                         'properties': {'64bit': SCOOP_ARCH, '32bit': SCOOP_ARCH}},
        'bin': {'type': 'array', 'minItems': 1, 'items': {'type': 'string'}},
        'checkver': {'type': 'object', 'required': ['url', 'regex'],
                     'properties': {'url': URL, 'regex': {'type': 'string'}}},
        'autoupdate': {'type': 'object', 'additionalProperties': False,
                       'required': ['architecture', 'hash'],
                       'properties': {
                           'architecture': {'type': 'object', 'additionalProperties': False,
                                            'required': ['64bit', '32bit'],
                                            'properties': {'64bit': SCOOP_UPDATE_ARCH,
                                                           '32bit': SCOOP_UPDATE_ARCH}},
                           'hash': {'type': 'object', 'required': ['url']}}}},
}


def msi_properties(path):
    text = subprocess.run(['msiinfo', 'export', path, 'Property'], check=True,
                          capture_output=True, text=True).stdout
    return dict(line.rstrip('\r').split('\t', 1) for line in text.splitlines()[3:])


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


# What the manifests must agree with, read from the files themselves.
msis = sorted(n for n in os.listdir(out) if re.fullmatch(r'quenlo-.*-x(86|64)\.msi', n))
zips = sorted(n for n in os.listdir(out) if re.fullmatch(r'quenlo-.*-win(32|64)\.zip', n))
if len(msis) != 2 or len(zips) != 2:
    sys.exit(f'want two MSIs and two zips in {out}: {msis} {zips}')
facts = {'sha256': {n: sha256(os.path.join(out, n)) for n in msis + zips},
         'msi': {n: msi_properties(os.path.join(out, n)) for n in msis},
         'zip': {}}
for n in zips:
    with zipfile.ZipFile(os.path.join(out, n)) as z:
        facts['zip'][n] = set(z.namelist())
version = facts['msi'][msis[0]]['ProductVersion']


def problems(winget_docs, scoop):
    found = []

    def want(condition, text):
        if not condition:
            found.append(text)

    for kind, doc in winget_docs.items():
        for error in jsonschema.Draft7Validator(SCHEMAS[kind]).iter_errors(doc):
            found.append(f'{names[kind]}: {error.message} at {list(error.absolute_path)}')
        want(doc.get('PackageIdentifier') == package, f'{names[kind]}: identifier')
        want(doc.get('PackageVersion') == version, f'{names[kind]}: version')
    want(winget_docs['version'].get('DefaultLocale') ==
         winget_docs['defaultLocale'].get('PackageLocale'), 'default locale')
    seen = set()
    for entry in winget_docs['installer'].get('Installers', []):
        name = str(entry.get('InstallerUrl', '')).rsplit('/', 1)[-1]
        arch, kind = entry.get('Architecture'), entry.get('InstallerType')
        seen.add((arch, kind))
        want(str(entry.get('InstallerUrl', '')).endswith(f'/{version}/{name}'),
             f'{name}: URL without the version folder')
        want(name in facts['sha256'], f'installer names {name}, not a file here')
        want(str(entry.get('InstallerSha256', '')).lower() == facts['sha256'].get(name),
             f'{name}: SHA-256')
        if kind == 'msi':
            props = facts['msi'].get(name, {})
            want(name == f'quenlo-{version}-{arch}.msi', f'{name} for {arch}')
            want(entry.get('ProductCode') == props.get('ProductCode'), f'{name}: ProductCode')
            for arp in entry.get('AppsAndFeaturesEntries') or []:
                want(arp.get('ProductCode') == props.get('ProductCode'), f'{name}: ARP ProductCode')
                want(arp.get('UpgradeCode') == props.get('UpgradeCode'), f'{name}: UpgradeCode')
                want(arp.get('DisplayVersion') == props.get('ProductVersion'), f'{name}: version')
                want(arp.get('Publisher') == props.get('Manufacturer'), f'{name}: publisher')
        elif kind == 'zip':
            bits = {'x86': 'win32', 'x64': 'win64'}.get(arch)
            want(name == f'quenlo-{version}-{bits}.zip', f'{name} for {arch}')
            members = facts['zip'].get(name, set())
            aliases = set()
            for nested in entry.get('NestedInstallerFiles') or []:
                path = str(nested.get('RelativeFilePath', '')).replace('\\', '/')
                want(path in members, f'{name}: no {path} in the zip')
                aliases.add(nested.get('PortableCommandAlias'))
            want(aliases == {'quenlo', 'quenlo-check'}, f'{name}: aliases {aliases}')
    want(seen == {(a, k) for a in ('x86', 'x64') for k in ('msi', 'zip')},
         f'installers: {sorted(map(str, seen))}')

    for error in jsonschema.Draft7Validator(SCOOP).iter_errors(scoop):
        found.append(f'quenlo.json: {error.message} at {list(error.absolute_path)}')
    want(scoop.get('version') == version, 'quenlo.json: version')
    for bits, zip_bits in (('64bit', 'win64'), ('32bit', 'win32')):
        entry = scoop.get('architecture', {}).get(bits, {})
        name = f'quenlo-{version}-{zip_bits}.zip'
        want(str(entry.get('url', '')).endswith(f'/{version}/{name}'), f'quenlo.json: {bits} URL')
        want(entry.get('hash') == facts['sha256'].get(name), f'quenlo.json: {bits} hash')
        members = facts['zip'].get(name, set())
        top = entry.get('extract_dir')
        want(f'{top}/' in members, f'quenlo.json: {bits} extract_dir {top}')
        for program in scoop.get('bin', []):
            path = f'{top}/' + str(program).replace('\\', '/')
            want(path in members, f'quenlo.json: {bits}: no {path} in the zip')
    want(sorted(str(b).replace('\\', '/').rsplit('/', 1)[-1].lower() for b in scoop.get('bin', [])) ==
         ['quenlo-check.exe', 'quenlo.exe'], 'quenlo.json: bin')
    return found


failed = False
lint = subprocess.run(
    ['yamllint', '-s', '-d',
     '{extends: default, rules: {document-start: disable, line-length: {max: 120}}}']
    + [os.path.join(out, n) for n in names.values()], capture_output=True, text=True)
if lint.returncode != 0:
    print('FAIL yamllint\n' + lint.stdout + lint.stderr)
    failed = True
else:
    print('ok   yamllint on the winget manifests')

docs = {}
for kind, name in names.items():
    with open(os.path.join(out, name)) as f:
        docs[kind] = yaml.safe_load(f)
with open(os.path.join(out, 'quenlo.json')) as f:
    scoop = json.load(f)

found = problems(docs, scoop)
if found:
    print('FAIL manifests against the files and the formats:\n     ' + '\n     '.join(found))
    failed = True
else:
    print('ok   manifests: fields, hashes, codes, versions and zip paths match the files')


# One fault each; the checks must find every one.
def set_path(doc, path, value):
    *head, last = path
    for key in head:
        doc = doc[key]
    if value is KeyError:
        del doc[last]
    else:
        doc[last] = value


msi0, zip0 = f'quenlo-{version}-x86.msi', f'quenlo-{version}-win32.zip'
faults = [
    ('winget: an MSI hash of another file', 'installer', ['Installers', 0, 'InstallerSha256'],
     facts['sha256'][zip0].upper()),
    ('winget: a zip hash one digit off', 'installer', ['Installers', 2, 'InstallerSha256'],
     ('0' if facts['sha256'][zip0][0] != '0' else '1') + facts['sha256'][zip0][1:]),
    ('winget: the other architecture\'s ProductCode', 'installer', ['Installers', 0, 'ProductCode'],
     facts['msi'][f'quenlo-{version}-x64.msi']['ProductCode']),
    ('winget: the UpgradeCode of the other arch', 'installer',
     ['Installers', 0, 'AppsAndFeaturesEntries', 0, 'UpgradeCode'],
     facts['msi'][f'quenlo-{version}-x64.msi']['UpgradeCode']),
    ('winget: a nested path not in the zip', 'installer',
     ['Installers', 2, 'NestedInstallerFiles', 0, 'RelativeFilePath'], 'bin\\quenlo.exe'),
    ('winget: another version', 'version', ['PackageVersion'], '0.0.1'),
    ('winget: no License', 'defaultLocale', ['License'], KeyError),
    ('winget: no Installers', 'installer', ['Installers'], KeyError),
    ('winget: an unquoted release date', 'installer', ['ReleaseDate'],
     yaml.safe_load('2026-01-01')),
    ('scoop: a hash of another file', 'scoop', ['architecture', '32bit', 'hash'],
     facts['sha256'][msi0]),
    ('scoop: an extract_dir not in the zip', 'scoop', ['architecture', '64bit', 'extract_dir'],
     'quenlo'),
    ('scoop: a key scoop does not know', 'scoop', ['architectures'], {}),
    ('scoop: no autoupdate', 'scoop', ['autoupdate'], KeyError),
]
missed = []
for label, kind, path, value in faults:
    winget_docs, scoop_doc = copy.deepcopy(docs), copy.deepcopy(scoop)
    set_path(scoop_doc if kind == 'scoop' else winget_docs[kind], path, value)
    # Found: a problem the unchanged manifests do not have.
    if not set(problems(winget_docs, scoop_doc)) - set(found):
        missed.append(label)
if missed:
    print('FAIL faults the checks did not find:\n     ' + '\n     '.join(missed))
    failed = True
else:
    print(f'ok   the checks find each of {len(faults)} planted faults')
sys.exit(1 if failed else 0)
