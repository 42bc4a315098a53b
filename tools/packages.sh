# Shell helper shared by the scripts that install what they need when it is
# missing (sourced, not run).

# install_packages PACKAGE...: the Debian packages named, installed quietly
# without their recommendations; nothing when none is named.
install_packages() {
  [ $# -gt 0 ] || return 0
  echo "installing $*"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
