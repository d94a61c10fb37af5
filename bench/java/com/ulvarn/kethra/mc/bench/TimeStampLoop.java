package com.ulvarn.kethra.mc.bench;

import com.ulvarn.kethra.mc.impl.Pavrel;
import java.util.function.IntToLongFunction;

/**
 * Sums {@code calls} time stamps. Defined twice in each fork: by the application's class loader,
 * whose {@link Pavrel} binds the shipped library, and by a loader of its own, whose {@link Pavrel}
 * binds the raw-counter library; the same loop, compiled on its own for each.
 */
public final class TimeStampLoop implements IntToLongFunction {
    @Override
    public long applyAsLong(int calls) {
        long sum = 0;
        for (int i = 0; i < calls; i++) {
            sum += Pavrel._timeStampMillis();
        }
        return sum;
    }
}
