#!/bin/sh
# Rebuilds cacert.pem, the root certificates the installer writes beside every php.exe, from
# Debian's ca-certificates package (Mozilla's roots trusted for TLS servers). Run it by hand
# after updating that package, and commit the result:
#
#   sh installer/ca/make-bundle.sh [certificate directory]
#
# Layout: a blank line, then per certificate seven comment lines (issuer, subject, label,
# serial and the MD5, SHA-1 and SHA-256 fingerprints), its PEM block with 64 Base64
# characters a line, and a blank line between certificates. ASCII with LF line ends; names
# outside ASCII are transliterated.
set -eu
source_dir="${1:-/usr/share/ca-certificates/mozilla}"
out="$(dirname "$0")/cacert.pem"
ascii() { LC_ALL=C.UTF-8 iconv -f UTF-8 -t ASCII//TRANSLIT; }
pairs() { tr 'A-F' 'a-f' | sed 's/../&:/g; s/:$//'; }
name_options="utf8,esc_2253,esc_ctrl,sname,sep_comma_plus"

tmp="$out.tmp"
: >"$tmp"
count=0
for crt in $(LC_ALL=C ls "$source_dir" | grep '\.crt$'); do
    file="$source_dir/$crt"
    issuer=$(openssl x509 -in "$file" -noout -issuer -nameopt "$name_options" | sed 's/^issuer=//' | ascii)
    subject=$(openssl x509 -in "$file" -noout -subject -nameopt "$name_options" | sed 's/^subject=//' | ascii)
    label=$(printf '%s' "${crt%.crt}" | tr '_' ' ' | ascii)
    serial=$(openssl x509 -in "$file" -noout -serial | sed 's/^serial=//' | pairs)
    {
        printf '\n'
        printf '# Issuer: %s\n' "$issuer"
        printf '# Subject: %s\n' "$subject"
        printf '# Label: "%s"\n' "$label"
        printf '# Serial: %s\n' "$serial"
        for digest in md5 sha1 sha256; do
            fingerprint=$(openssl x509 -in "$file" -noout -fingerprint "-$digest" | sed 's/^.*=//' | tr 'A-F' 'a-f')
            case $digest in
                md5) printf '# MD5 Fingerprint: %s\n' "$fingerprint" ;;
                sha1) printf '# SHA1 Fingerprint: %s\n' "$fingerprint" ;;
                sha256) printf '# SHA256 Fingerprint: %s\n' "$fingerprint" ;;
            esac
        done
        openssl x509 -in "$file" -outform PEM
    } >>"$tmp"
    count=$((count + 1))
done
if LC_ALL=C grep -q '[^ -~]' "$tmp"; then
    echo "make-bundle.sh: the bundle is not plain ASCII" >&2
    exit 1
fi
mv "$tmp" "$out"
echo "$out: $count certificates, $(wc -c <"$out") bytes"
