package com.sun.security.auth.module;

/**
 * Stands in, patched into the module jdk.security.auth of the tests' Windows JVMs, for the JDK's view of a Windows
 * process's token: its user's SID is pavrel.test.windows.token.sid, and its name, in the domain
 * pavrel.test.windows.token.domain (none where unset), is pavrel.test.windows.token.user, as the JDK reads it (misread,
 * or null where Windows could not name the account).
 */
public class NTSystem {
    public NTSystem() {}

    public String getName() {
        return System.getProperty("pavrel.test.windows.token.user");
    }

    public String getDomain() {
        return getName() == null ? null : System.getProperty("pavrel.test.windows.token.domain", "");
    }

    public String getUserSID() {
        return System.getProperty("pavrel.test.windows.token.sid");
    }
}
