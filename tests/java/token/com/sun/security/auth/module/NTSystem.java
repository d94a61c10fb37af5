package com.sun.security.auth.module;

/**
 * Stands in, patched into the module jdk.security.auth of the tests' Windows JVMs, for the JDK's view of a Windows
 * process's token: its user is the account pavrel.test.windows.token.user names, in no domain.
 */
public class NTSystem {
    public NTSystem() {}

    public String getName() {
        return System.getProperty("pavrel.test.windows.token.user");
    }

    public String getDomain() {
        return "";
    }
}
